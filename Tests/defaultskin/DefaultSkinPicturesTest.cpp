// The pictures of the built pack decoded for real (Qt's PNG and JPEG decoders, as the
// launcher's windows decode them): sizes, transparency where the windows rely on it, and
// button states that visibly differ.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "SkinPackFile.h"

namespace {

// Decoding needs no window system, only the application object that finds Qt's image
// format plugins (JPEG).
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_defaultskin_pictures";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QCoreApplication* app_ = nullptr;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class DefaultSkinPictures : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ReadBuiltPack(pack_)); }

    QImage Picture(int id) {
        for (const SkinEntrySpec& spec : SkinEntrySpecs()) {
            if (spec.id == id) {
                const PackedEntry* entry = pack_.Find(spec.name);
                if (entry == nullptr) {
                    ADD_FAILURE() << "no entry " << Utf8(spec.name);
                    return {};
                }
                const std::string bytes = pack_.Bytes(*entry);
                QImage image;
                image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
                return image.convertToFormat(QImage::Format_ARGB32);
            }
        }
        ADD_FAILURE() << "no pack id " << id;
        return {};
    }

    PackedContainer pack_;
};

// Share of pixels where some channel (alpha included) differs by more than 40.
double DifferingShare(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            differing += d > 40 ? 1 : 0;
        }
    }
    return static_cast<double>(differing) / (a.width() * a.height());
}

bool Opaque(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 255) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(DefaultSkinPictures, EveryPictureDecodesAtItsSize) {
    for (const SkinEntrySpec& spec : SkinEntrySpecs()) {
        if (spec.width == 0) {
            continue;
        }
        SCOPED_TRACE(Utf8(spec.name));
        const PackedEntry* entry = pack_.Find(spec.name);
        ASSERT_NE(entry, nullptr);
        const std::string bytes = pack_.Bytes(*entry);
        QImage image;
        ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()),
                                       spec.jpeg ? "JPG" : "PNG"));
        EXPECT_EQ(image.width(), spec.width);
        EXPECT_EQ(image.height(), spec.height);
        if (spec.alpha) {
            EXPECT_TRUE(image.hasAlphaChannel());
        } else if (spec.jpeg) {
            EXPECT_FALSE(image.hasAlphaChannel());
        }
    }
}

TEST_F(DefaultSkinPictures, ButtonStatesVisiblyDiffer) {
    const std::map<int, int> groups = {{200, 2}, {400, 2}, {700, 2}, {710, 2}, {720, 2}, {730, 2},
                                       {800, 3}, {900, 3}, {1000, 3}, {1100, 3}, {1200, 3}};
    for (const auto& [stand, states] : groups) {
        std::vector<QImage> images;
        for (int s = 0; s < states; ++s) {
            images.push_back(Picture(stand + s));
            ASSERT_FALSE(images.back().isNull()) << stand + s;
        }
        for (int s = 0; s < states; ++s) {
            for (int t = s + 1; t < states; ++t) {
                EXPECT_GE(DifferingShare(images[s], images[t]), 0.05) << "ids " << stand + s << " and " << stand + t;
            }
        }
    }
}

TEST_F(DefaultSkinPictures, MainBackgroundIsShapedAroundAnOpaquePane) {
    const QImage bg = Picture(100);
    ASSERT_EQ(bg.size(), QSize(980, 650));
    // The browser pane covers (290, 150)-(910, 500); the picture is solid there and
    // behind the buttons, so nothing of the desktop shows through the window's face.
    EXPECT_TRUE(Opaque(bg, QRect(QPoint(290, 150), QPoint(909, 499))));
    EXPECT_TRUE(Opaque(bg, QRect(QPoint(312, 86), QPoint(890, 125))));
    // Outside its panel the window is see-through (and lets clicks pass).
    for (const QPoint corner : {QPoint(0, 0), QPoint(979, 0), QPoint(0, 649), QPoint(979, 649)}) {
        EXPECT_EQ(qAlpha(bg.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
}

TEST_F(DefaultSkinPictures, LoadingScreenIsSolidUnderTheBarAndThePhaseText) {
    const QImage bg = Picture(1700);
    ASSERT_EQ(bg.size(), QSize(588, 158));
    EXPECT_TRUE(Opaque(bg, QRect(64, 71, 462, 38)));
    EXPECT_TRUE(Opaque(bg, QRect(100, 126, 388, 20)));
    // The bar picture starts at its left edge: a bar a few pixels wide already shows.
    const QImage bar = Picture(1800);
    int visible = 0;
    for (int y = 0; y < bar.height(); ++y) {
        visible += qAlpha(bar.pixel(4, y)) > 128 ? 1 : 0;
    }
    EXPECT_GT(visible, 10);
}

TEST_F(DefaultSkinPictures, SideEdgeIsMirrorSymmetricBecauseItFramesBothSides) {
    const QImage edge = Picture(1500);
    ASSERT_EQ(edge.width(), 7);
    for (int y = 0; y < edge.height(); ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(edge.pixel(x, y), edge.pixel(6 - x, y)) << x << "," << y;
        }
    }
    EXPECT_TRUE(Opaque(edge, edge.rect()));
    EXPECT_TRUE(Opaque(Picture(1400), QRect(0, 0, 170, 18)));
}

}  // namespace
