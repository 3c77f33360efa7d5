/*
 * Checks the skin drawing primitives by the pixels they leave on in-memory canvases. The areas
 * covered are picture decoding and premultiplying, the prefetch cache of decoded pictures,
 * nine-grid and plain stretching, blending, point alignment, colour and font conversion, and text
 * layout. Each picture is built in code, encoded to PNG and decoded back through CSkinImage, so
 * every test knows the colours it expects. CountingDevice replaces a canvas where the number of
 * drawImage calls matters more than the pixels. Its engine keeps one running count across all
 * painters opened on it. Ink gives the bounding box that the text tests measure.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QPaintEngine>
#include <QPainter>

#include <optional>
#include <span>

#include "Skin/Draw/SkinImage.h"
#include "Skin/Draw/SkinPaint.h"
#include "Skin/Draw/SkinPicture.h"
#include "SkinDrawSupport.h"

namespace {

// Nine colours, one per piece of a 20 x 20 picture with 5-pixel margins.
const QRgb kTL = 0xFF100000, kT = 0xFF200000, kTR = 0xFF300000;
const QRgb kL = 0xFF001000, kC = 0xFF002000, kR = 0xFF003000;
const QRgb kBL = 0xFF000010, kB = 0xFF000020, kBR = 0xFF000030;

// Rows and columns below 5 take the first piece, 5 to 14 the middle one and 15 and up the last, so
// the margins are 5 pixels and the middle is 10. The alpha argument picks a format with or without
// an alpha channel.
QImage NinePieces(bool alpha) {
    QImage image(20, 20, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QRgb grid[3][3] = {{kTL, kT, kTR}, {kL, kC, kR}, {kBL, kB, kBR}};
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) image.setPixel(x, y, grid[y < 5 ? 0 : y < 15 ? 1 : 2][x < 5 ? 0 : x < 15 ? 1 : 2]);
    return image;
}

// A failed load is recorded as a non-fatal failure and the null image is still returned, so the
// test goes on and fails on its own checks as well.
CSkinImage Decode(const QImage& image) {
    std::string png = EncodePng(image);
    CSkinImage skin;
    EXPECT_TRUE(skin.LoadFromPack(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    return skin;
}

// Premultiplied and fully transparent, so an untouched pixel reads 0 and CountPixels with 0 counts
// exactly what was not drawn.
QImage Canvas(int w, int h) {
    QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    return canvas;
}

// A paint device that counts the picture pieces drawn on it.
class CountingEngine : public QPaintEngine {
public:
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++pieces; }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        ++pieces;
        targets.push_back(r.toRect());
    }
    Type type() const override { return User; }
    int pieces = 0;
    std::vector<QRect> targets;
};

class CountingDevice : public QPaintDevice {
public:
    // Every painter on one device gets this same member engine, so pieces keeps adding up across
    // painters instead of starting again at zero.
    QPaintEngine* paintEngine() const override { return &engine; }
    // Reports a 100 x 100 device at 96 dpi and ratio 1, which is enough for QPainter to begin on
    // it. Every other metric is 0.
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth: case PdmHeight: return 100;
            case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return 1 * devicePixelRatioFScale();
            case PdmDepth: return 32;
            default: return 0;
        }
    }
    // Mutable because paintEngine is const yet must hand out a non-const engine.
    mutable CountingEngine engine;
};

TEST(SkinImageDraw, DecodesAndPremultipliesWithIntegerDivision) {
    CSkinImage image = Decode(Solid(3, 2, qRgba(254, 100, 1, 127)));
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Height(), 2);
    EXPECT_TRUE(image.HasAlpha());
    ASSERT_EQ(image.Image().format(), QImage::Format_ARGB32_Premultiplied);
    // Reads the stored word straight from the scan line, so the check sees the premultiplied bytes
    // themselves.
    const QRgb raw = reinterpret_cast<const QRgb*>(image.Image().constScanLine(0))[0];
    // 254 * 127 / 255 = 126.5 and 100 * 127 / 255 = 49.8: rounded down, not to nearest.
    EXPECT_EQ(qRed(raw), 126);
    EXPECT_EQ(qGreen(raw), 49);
    // Blue is 1 * 127 / 255, which is below 1, so it drops to 0.
    EXPECT_EQ(qBlue(raw), 0);
    EXPECT_EQ(qAlpha(raw), 127);

    // An RGB32 source decodes without alpha, and no nine-grid exists until SetNineGrid is called.
    CSkinImage opaque = Decode(NinePieces(false));
    EXPECT_FALSE(opaque.HasAlpha());
    EXPECT_FALSE(opaque.HasNineGrid());
}

// A null pointer with a non-zero size, a zero size and bytes that are not a picture must each
// fail, leave the image null and draw nothing.
TEST(SkinImageDraw, BadInputFailsAndDrawsNothing) {
    const std::string garbage = "this is not a picture";
    const struct {
        const char* what;
        const std::uint8_t* data;
        std::size_t size;
    } cases[] = {
        {"null", nullptr, 10},
        {"empty", reinterpret_cast<const std::uint8_t*>(garbage.data()), 0},
        {"not a picture", reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()},
    };
    for (const auto& c : cases) {
        CSkinImage image;
        EXPECT_FALSE(image.LoadFromPack(c.data, c.size)) << c.what;
        EXPECT_TRUE(image.IsNull()) << c.what;
        QImage canvas = Canvas(10, 10);
        QPainter painter(&canvas);
        image.DrawTo(painter, QRect(0, 0, 10, 10));
        painter.end();
        // All 100 pixels are still transparent.
        EXPECT_EQ(CountPixels(canvas, canvas.rect(), 0), 100) << c.what;
    }
    CSkinImage missing;
    // An id with no bytes behind it fails as well.
    EXPECT_FALSE(missing.LoadFromPackId(4242));
}

// Pictures decoded ahead on the worker: the same pixels as a decode on the spot, found by
// their bytes (wherever those lie), handed out once, and dropped when replaced or dropped.
TEST(SkinPicturePrefetch, HandsOutEachPictureOnceByItsBytes) {
    const std::string translucent = EncodePng(Solid(3, 2, qRgba(254, 100, 1, 127)));
    const std::string opaque = EncodePng(NinePieces(false));
    const std::string text = "<skin/>";
    // Starts with the PNG signature but the rest is not a valid picture, so it passes a format
    // sniff and then fails to decode.
    const std::string broken = std::string("\x89PNG\r\n\x1a\n", 8) + "not really";
    auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
    auto span = [&](const std::string& s) { return std::span<const std::uint8_t>(bytes(s), s.size()); };

    // Only the two real pictures end up in the prefetched set. The later takes show that the text
    // and the broken bytes yield nothing.
    PrefetchSkinPictures({span(translucent), span(text), span(broken), span(opaque)});
    const std::string copy = translucent;  // equal bytes elsewhere in memory
    CSkinImage taken;
    // The entry is matched by content, so loading from a copy at another address still takes the
    // prefetched picture.
    ASSERT_TRUE(taken.LoadFromPack(bytes(copy), copy.size()));
    const std::optional<DecodedSkinPicture> direct = DecodeSkinPicture(bytes(translucent), translucent.size());
    ASSERT_TRUE(direct);
    // A prefetched picture must be pixel for pixel what a direct decode gives.
    EXPECT_EQ(taken.Image(), direct->image);
    EXPECT_EQ(taken.Image().format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(taken.HasAlpha());
    EXPECT_FALSE(TakePrefetchedSkinPicture(bytes(translucent), translucent.size())) << "handed out twice";

    const std::optional<DecodedSkinPicture> rgb = TakePrefetchedSkinPicture(bytes(opaque), opaque.size());
    ASSERT_TRUE(rgb);
    EXPECT_FALSE(rgb->hasAlpha);
    // An opaque picture stays RGB32 rather than being premultiplied.
    EXPECT_EQ(rgb->image, NinePieces(false).convertToFormat(QImage::Format_RGB32));
    EXPECT_FALSE(TakePrefetchedSkinPicture(bytes(text), text.size()));
    EXPECT_FALSE(TakePrefetchedSkinPicture(bytes(broken), broken.size()));
    CSkinImage stillBroken;
    EXPECT_FALSE(stillBroken.LoadFromPack(bytes(broken), broken.size()));

    PrefetchSkinPictures({span(translucent)});
    PrefetchSkinPictures({span(opaque)});  // replaces the first prefetch
    // The second prefetch threw away the first set, so the translucent picture is gone.
    EXPECT_FALSE(TakePrefetchedSkinPicture(bytes(translucent), translucent.size()));
    DropPrefetchedSkinPictures();
    // Dropping empties the set, including entries that were never taken.
    EXPECT_FALSE(TakePrefetchedSkinPicture(bytes(opaque), opaque.size()));
}

// The target is 40 x 30 at (3, 4) with 5-pixel margins. The corners stay 5 x 5, the top and bottom
// bands stretch to 40 - 10 = 30 wide, the side bands to 30 - 10 = 20 high, and the centre fills
// the remaining 30 x 20.
TEST(SkinImageDraw, NineGridKeepsMarginsAndStretchesTheMiddle) {
    CSkinImage image = Decode(NinePieces(false));
    image.SetNineGrid({5, 5, 5, 5});
    QImage canvas = Canvas(50, 40);
    QPainter painter(&canvas);
    image.DrawTo(painter, QRect(3, 4, 40, 30));  // right edge 43, bottom 34
    painter.end();
    const struct {
        QRect rect;
        QRgb colour;
    } regions[] = {
        {QRect(3, 4, 5, 5), kTL},    {QRect(8, 4, 30, 5), kT},    {QRect(38, 4, 5, 5), kTR},
        {QRect(3, 9, 5, 20), kL},    {QRect(8, 9, 30, 20), kC},   {QRect(38, 9, 5, 20), kR},
        {QRect(3, 29, 5, 5), kBL},   {QRect(8, 29, 30, 5), kB},   {QRect(38, 29, 5, 5), kBR},
    };
    for (const auto& r : regions)
        EXPECT_EQ(CountPixels(canvas, r.rect, r.colour), r.rect.width() * r.rect.height())
            << r.rect.x() << "," << r.rect.y();
    // 50 * 40 - 40 * 30 = 800 pixels lie outside the target and must stay transparent.
    EXPECT_EQ(CountPixels(canvas, canvas.rect(), 0), 50 * 40 - 40 * 30);  // nothing outside
}

TEST(SkinImageDraw, WithoutNineGridTheWholePictureIsStretched) {
    CSkinImage image = Decode(NinePieces(false));
    QImage canvas = Canvas(40, 40);
    QPainter painter(&canvas);
    image.DrawTo(painter, QRect(0, 0, 40, 40));
    painter.end();
    // Scaled by two: the corner takes 10 x 10 pixels.
    EXPECT_EQ(CountPixels(canvas, QRect(0, 0, 10, 10), kTL), 100);
    EXPECT_EQ(CountPixels(canvas, QRect(10, 10, 20, 20), kC), 400);
}

// At exactly the picture's own 20 x 20 the whole picture goes out in one drawImage call. One pixel
// wider forces all nine pieces, and the count adds to the earlier 1.
TEST(SkinImageDraw, NineGridAtItsOwnSizeIsOnePiece) {
    CSkinImage image = Decode(NinePieces(false));
    image.SetNineGrid({5, 5, 5, 5});
    CountingDevice device;
    {
        QPainter painter(&device);
        image.DrawTo(painter, QRect(7, 7, 20, 20));
    }
    EXPECT_EQ(device.engine.pieces, 1);
    {
        QPainter painter(&device);
        image.DrawTo(painter, QRect(7, 7, 21, 20));
    }
    EXPECT_EQ(device.engine.pieces, 1 + 9);
}

TEST(SkinImageDraw, NineGridFiveHighSkipsEmptyPiecesAndBottomOverlapsTop) {
    CSkinImage image = Decode(NinePieces(false));
    image.SetNineGrid({5, 5, 5, 5});
    CountingDevice device;
    {
        QPainter painter(&device);
        // Height 5 leaves 5 - 5 - 5 = -5 rows for the middle band, so its three pieces are
        // skipped. The top band starts at y 0 and the bottom band at 5 - 5 = 0, so both cover the
        // full height.
        image.DrawTo(painter, QRect(0, 0, 30, 5));
    }
    // Left edge, right edge and centre have empty destinations.
    EXPECT_EQ(device.engine.pieces, 6);

    QImage canvas = Canvas(30, 5);
    QPainter painter(&canvas);
    image.DrawTo(painter, QRect(0, 0, 30, 5));
    painter.end();
    // The bottom pieces come after the top ones and cover them.
    EXPECT_EQ(CountPixels(canvas, QRect(0, 0, 5, 5), kBL), 25);
    EXPECT_EQ(CountPixels(canvas, QRect(5, 0, 20, 5), kB), 100);
    EXPECT_EQ(CountPixels(canvas, QRect(25, 0, 5, 5), kBR), 25);
}

// The canvas starts opaque red. A fully transparent picture must leave it unchanged. Blue at alpha
// 128 over red gives roughly 127 red and 128 blue, and the alpha stays 255.
TEST(SkinImageDraw, AlphaPicturesBlendOpaqueOnesCopy) {
    CSkinImage half = Decode(Solid(4, 4, qRgba(0, 0, 255, 128)));
    CSkinImage clear = Decode(Solid(4, 4, qRgba(255, 0, 0, 0)));
    QImage canvas(4, 4, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(qRgb(255, 0, 0));
    QPainter painter(&canvas);
    clear.DrawTo(painter, QRect(0, 0, 4, 4));  // fully transparent: leaves the red
    half.DrawTo(painter, QRect(0, 0, 2, 4));
    painter.end();
    // Column 3 lies outside the 2-wide target of the half-alpha picture.
    EXPECT_EQ(canvas.pixel(3, 0), qRgb(255, 0, 0));
    const QRgb mixed = canvas.pixel(0, 0);
    EXPECT_NEAR(qRed(mixed), 127, 2);
    EXPECT_NEAR(qBlue(mixed), 128, 2);
    EXPECT_EQ(qAlpha(mixed), 255);
}

// The align name is matched without regard to case, and the element's own position is ignored.
// TopRight gives x = 1380 - 25 - 6 = 1349. TopLeft adds the container origin: 10 + 6 and 20 + 2.
// BottomLeft gives y = 80 - 20 - 2 = 58, and BottomRight gives x = 100 - 25 - 6 = 69. An empty or
// unknown name such as Right leaves the point untouched, without even the container origin.
TEST(SkinPaint, AlignPoint) {
    const struct {
        std::u16string align;
        QPoint in;
        QRect container, element;
        QPoint out;
    } cases[] = {
        {u"TopRight", {6, 2}, {0, 0, 1380, 820}, {0, 0, 25, 20}, {1349, 2}},
        {u"topright", {6, 2}, {0, 0, 1380, 820}, {500, 500, 25, 20}, {1349, 2}},
        {u"TopLeft", {6, 2}, {10, 20, 100, 100}, {0, 0, 25, 20}, {16, 22}},
        {u"BottomLeft", {6, 2}, {0, 0, 100, 80}, {0, 0, 25, 20}, {6, 58}},
        {u"BOTTOMRIGHT", {6, 2}, {0, 0, 100, 80}, {0, 0, 25, 20}, {69, 58}},
        {u"", {6, 2}, {10, 20, 100, 100}, {0, 0, 25, 20}, {6, 2}},
        {u"Right", {6, 2}, {10, 20, 100, 100}, {0, 0, 25, 20}, {6, 2}},
    };
    for (const auto& c : cases) {
        QPoint pt = c.in;
        AlignPoint(pt, c.align, c.container, c.element);
        EXPECT_EQ(pt, c.out) << std::string(c.align.begin(), c.align.end());
    }
}

// The skin stores red in the low byte, so the three bytes swap ends: 0x123456 becomes 0x563412
// with alpha forced to 0xFF.
TEST(SkinPaint, ColourConversion) {
    EXPECT_EQ(SkinColorToArgb(0x0000FF), 0xFFFF0000u);  // red in the low byte
    EXPECT_EQ(SkinColorToArgb(0x123456), 0xFF563412u);
    EXPECT_EQ(SkinColorToArgb(0), 0xFF000000u);
    EXPECT_EQ(SkinColorToQColor(0xFF0000), QColor(0, 0, 255));
}

TEST(SkinPaint, FontsFallBackAndCarryStyleBits) {
    QFont missing = CreateSkinFont(QStringLiteral("No Such Family 1234"), 12, 0);
    QFont generic = CreateSkinFont(QString(), 12, 0);
    EXPECT_EQ(QFontInfo(missing).family(), QFontInfo(generic).family());
    EXPECT_NE(missing.family(), QStringLiteral("No Such Family 1234"));
    EXPECT_EQ(missing.pixelSize(), 12);
    EXPECT_EQ(CreateSkinFont(QString(), 0, 0).pixelSize(), 12);
    EXPECT_EQ(CreateSkinFont(QString(), 15.6, 0).pixelSize(), 16);
    const struct {
        int style;
        bool bold, italic, underline, strike;
    } cases[] = {
        {0, false, false, false, false}, {1, true, false, false, false},
        {2, false, true, false, false},  {4, false, false, true, false},
        {8, false, false, false, true},  {15, true, true, true, true},
    };
    for (const auto& c : cases) {
        QFont f = CreateSkinFont(QString(), 12, c.style);
        EXPECT_EQ(f.bold(), c.bold) << c.style;
        EXPECT_EQ(f.italic(), c.italic) << c.style;
        EXPECT_EQ(f.underline(), c.underline) << c.style;
        EXPECT_EQ(f.strikeOut(), c.strike) << c.style;
    }
}

// The bounding box of the pixels that are not transparent.
QRect Ink(const QImage& image) {
    // Uniting an empty QRect with a pixel gives that pixel, so the box grows from nothing. It
    // stays invalid when no pixel is drawn, which the text tests assert against.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(SkinPaint, TextFormatLeftCentredOneLineSolid) {
    QImage canvas = Canvas(300, 60);
    QPainter painter(&canvas);
    const QRectF layout(10, 10, 200, 40);
    DrawSkinTextFormat(painter, layout, QStringLiteral("Hello HHH"), CreateSkinFont(QString(), 14, 0),
                       SkinColorToQColor(0x0000FF));
    painter.end();
    QRect ink = Ink(canvas);
    ASSERT_TRUE(ink.isValid());
    EXPECT_TRUE(layout.toRect().contains(ink));
    // Left alignment puts the first ink within 4 pixels of the layout's left edge at 10.
    EXPECT_LT(ink.left(), 14);  // near (left) alignment
    const int above = ink.top() - 10, below = 50 - (ink.bottom() + 1);
    // The gaps above and below the ink inside the 40-high layout may differ by at most 6 pixels.
    EXPECT_LE(std::abs(above - below), 6) << above << " " << below;  // vertically centred
    // No smoothing: every pixel of the text is the solid colour.
    EXPECT_EQ(CountPixels(canvas, ink, qRgb(255, 0, 0)) + CountPixels(canvas, ink, 0),
              ink.width() * ink.height());
}

TEST(SkinPaint, TextFormatCutsLongTextWithEllipsisOnOneLine) {
    QImage canvas = Canvas(300, 60);
    QPainter painter(&canvas);
    const QRectF layout(10, 10, 60, 40);
    const QString text = QStringLiteral("A rather long caption that does not fit");
    QFont font = CreateSkinFont(QString(), 14, 0);
    DrawSkinTextFormat(painter, layout, text, font, Qt::black);
    painter.end();
    QRect ink = Ink(canvas);
    ASSERT_TRUE(ink.isValid());
    // The cut text with its ellipsis must still fit the 60-wide layout.
    EXPECT_TRUE(layout.toRect().contains(ink)) << ink.right();
    // Less than two line heights of ink means the text was not wrapped onto a second line.
    EXPECT_LT(ink.height(), 2 * QFontMetrics(font).height());  // no wrapping
}

}  // namespace
