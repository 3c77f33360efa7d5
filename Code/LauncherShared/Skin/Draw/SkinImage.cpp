/*
 * Turns pack bytes into a drawable picture and draws it, either stretched whole or as nine pieces
 * when the image has a nine-grid. It also hooks the Qt decoder and message box into the skin
 * readers. LoadFromPack uses a picture already decoded by the prefetch worker when one is waiting,
 * and decodes the bytes itself otherwise.
 */
#include "Skin/Draw/SkinImage.h"

#include <QMessageBox>
#include <QPainter>

#include <optional>
#include <utility>

#include "Skin/Draw/SkinPicture.h"

namespace {

// A rectangle given by its edges, as the nine-grid table is written.
QRect Edges(int left, int top, int right, int bottom) {
    // Example: Edges(10, 0, 90, 10) is the rectangle at (10, 0) of size 80 x 10.
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

}  // namespace

bool CSkinImage::LoadFromPack(const std::uint8_t* data, std::size_t size) {
    // The prefetch hands each picture out only once, so a second load of the same bytes falls
    // through to decoding.
    std::optional<DecodedSkinPicture> picture = TakePrefetchedSkinPicture(data, size);
    if (!picture) picture = DecodeSkinPicture(data, size);
    // On failure the old image is dropped too, so the object never keeps an earlier picture.
    image_ = picture ? std::move(picture->image) : QImage();
    hasAlpha_ = picture && picture->hasAlpha;
    return picture.has_value();
}

bool CSkinImage::LoadFromPackId(int id) {
    SkinPackBytes bytes = GetSkinPackBytes(id);
    return LoadFromPack(bytes.data, bytes.size);
}

void CSkinImage::DrawTo(QPainter& painter, const QRect& dest) const {
    if (image_.isNull()) return;
    const int w = dest.width(), h = dest.height();
    const int W = image_.width(), H = image_.height();
    // Example: a 30 x 30 image with margins of 10, drawn into 100 x 50 at the origin. The top-left
    // corner copies 10 x 10 to 10 x 10, the top edge stretches its 10 x 10 source to 80 x 10, and
    // the centre stretches 10 x 10 to 80 x 30.
    if (!HasNineGrid() || (w == W && h == H)) {
        painter.drawImage(dest, image_);
        return;
    }
    const SkinMargins& m = Margins();
    const int L = dest.left(), T = dest.top();
    const int l = m.left, t = m.top, r = m.right, b = m.bottom;
    const QRect pieces[9][2] = {
        {Edges(L, T, L + l, T + t), Edges(0, 0, l, t)},                               // top-left
        {Edges(L, T + t, L + l, T + h - b), Edges(0, t, l, H - b)},                   // left
        {Edges(L + l, T, L + w - r, T + t), Edges(l, 0, W - r, t)},                   // top
        {Edges(L + w - r, T, L + w, T + t), Edges(W - r, 0, W, t)},                   // top-right
        {Edges(L + w - r, T + t, L + w, T + h - b), Edges(W - r, t, W, H - b)},       // right
        {Edges(L + l, T + h - b, L + w - r, T + h), Edges(l, H - b, W - r, H)},       // bottom
        {Edges(L + w - r, T + h - b, L + w, T + h), Edges(W - r, H - b, W, H)},       // bottom-right
        {Edges(L, T + h - b, L + l, T + h), Edges(0, H - b, l, H)},                   // bottom-left
        {Edges(L + l, T + t, L + w - r, T + h - b), Edges(l, t, W - r, H - b)},       // centre
    };
    for (const auto& piece : pieces) {
        // When dest is narrower or shorter than its two margins together, the middle pieces come
        // out empty or negative and are left out.
        if (piece[0].width() <= 0 || piece[0].height() <= 0) continue;
        if (piece[1].width() <= 0 || piece[1].height() <= 0) continue;
        painter.drawImage(piece[0], image_, piece[1]);
    }
}

void InstallSkinUiSeams() {
    SetSkinImageDecoder([](const std::uint8_t* data, std::size_t size) -> std::unique_ptr<SkinImage> {
        auto image = std::make_unique<CSkinImage>();
        // A null result tells the reader the entry was not a picture.
        if (!image->LoadFromPack(data, size)) return nullptr;
        return image;
    });
    // Modal, without owner and with the default caption, an OK button only.
    SetSkinMessageBox([](const std::string& text) {
        QMessageBox::information(nullptr, QString(), QString::fromStdString(text), QMessageBox::Ok);
    });
}
