// Pictures made in memory, a pack of them, the Qt seams installed and a recording
// message box: what the skin drawing tests build their windows from.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <map>
#include <string>
#include <vector>

#include "Skin/Draw/SkinImage.h"
#include "Skin/Model/SkinDocument.h"

inline std::string EncodePng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A w x h picture of one colour (ARGB, may be translucent).
inline QImage Solid(int w, int h, QRgb argb) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(argb);
    return image;
}

class SkinPack {
public:
    SkinPack() {
        InstallSkinUiSeams();
        SetSkinPackSource([this](int id) {
            SkinPackBytes bytes;
            auto it = entries.find(id);
            if (it != entries.end()) {
                bytes.data = reinterpret_cast<const std::uint8_t*>(it->second.data());
                bytes.size = it->second.size();
            }
            return bytes;
        });
        SetSkinMessageBox([this](const std::string& text) { messages.push_back(text); });
    }
    ~SkinPack() {
        SetSkinPackSource({});
        SetSkinMessageBox({});
    }
    void Add(int id, const QImage& image) { entries[id] = EncodePng(image); }
    // Makes xml the process-wide skin.
    void SetSkin(const std::string& xml) {
        LoadSkinDocumentFromBytes(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    }

    std::map<int, std::string> entries;
    std::vector<std::string> messages;
};

// The number of pixels of the picture inside rect that have exactly that ARGB value.
inline int CountPixels(const QImage& image, const QRect& rect, QRgb argb) {
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixel(x, y) == argb) ++n;
    return n;
}
