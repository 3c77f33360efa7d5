// A picture decoded from pack bytes, drawable with nine-grid margins.
#pragma once

#include <QImage>
#include <QRect>

#include <cstddef>
#include <cstdint>

#include "Skin/Model/SkinSeams.h"

class QPainter;

class CSkinImage : public SkinImage {
public:
    CSkinImage() = default;

    // Decodes PNG, JPEG and the other formats Qt reads (DecodeSkinPicture), or takes the
    // picture already decoded by PrefetchSkinPictures. A picture with an alpha channel is
    // held premultiplied (each colour channel becomes value * alpha / 255, rounded down);
    // one without is held opaque. False for null or empty input or bytes that are not a
    // picture; the image is then empty.
    bool LoadFromPack(const std::uint8_t* data, std::size_t size);
    // Decodes the pack entry of that id (through GetSkinPackBytes); an id without an
    // entry fails.
    bool LoadFromPackId(int id);

    // Draws the picture into dest (stretching). With a nine-grid and a dest size other
    // than the picture's own, the nine pieces are drawn one after the other (corners and
    // edges unscaled across, centre stretched); a piece whose destination or source is
    // empty is skipped. An empty image draws nothing.
    void DrawTo(QPainter& painter, const QRect& dest) const;

    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    bool IsNull() const { return image_.isNull(); }
    bool HasAlpha() const { return hasAlpha_; }
    const QImage& Image() const { return image_; }

private:
    QImage image_;
    bool hasAlpha_ = false;
};

// Installs the Qt picture decoder and message box into the skin readers' seams. Called
// once at start-up, before the first skinned window is built.
void InstallSkinUiSeams();
