// Feeds arbitrary bytes to the configuration and skin readers, as the embedded config.xml
// and skin.xml would reach them, and through every reader and value parser. The picture
// decoder stand-in accepts any bytes, so the nine-grid path is reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Skin/Model/ClientConfig.h"
#include "Skin/Model/SkinDocument.h"
#include "Skin/Model/SkinText.h"

namespace {

class AnyImage : public SkinImage {
public:
    int Width() const override { return 1; }
    int Height() const override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = [] {
        SetSkinPackSource([](int) {
            static const std::uint8_t picture[1] = {0};
            return SkinPackBytes{picture, 1};
        });
        SetSkinImageDecoder([](const std::uint8_t*, std::size_t) -> std::unique_ptr<SkinImage> {
            return std::make_unique<AnyImage>();
        });
        SetSkinMessageBox([](const std::string&) {});
        return true;
    }();
    (void)installed;

    auto config = ClientConfig::FromBytes(data, size);
    (void)config->GetValue("homeUrl");
    (void)config->GetValue("userClientAbout");

    auto skin = SkinDocument::FromBytes(data, size);
    for (const std::u16string section : {u"MAINWND", u"GAMEWND"}) {
        SkinWndDesc wnd;
        wnd.section = section;
        skin->ReadWindowSection(wnd);
        std::vector<SkinImageDesc> images;
        skin->ReadImages(section, images);
        std::vector<SkinRectDesc> rects;
        skin->ReadRects(section, rects);
        std::vector<SkinButtonDesc> buttons;
        skin->ReadButtons(section, buttons);
        for (const SkinButtonDesc& b : buttons)
            if (b.hotcolor > 0xFFFFFF || b.color > 0xFFFFFF) std::abort();
        std::vector<SkinTextDesc> texts;
        skin->ReadTexts(section, texts);
        for (const SkinTextDesc& t : texts) {
            SkinFontDesc font;
            font.name = t.font;
            skin->FindFont(font);
        }
    }
    (void)skin->GetLogoPath();

    // The value parsers on the bytes as text of both widths.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int value = 0;
    (void)ParseSkinInt(text, value);
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < size; i += 2) wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (ParseSkinColor(wide) > 0xFFFFFF) std::abort();
    std::vector<std::u16string> pieces = SplitText(wide, u",");
    if (pieces.empty()) std::abort();
    (void)DeclaredEncoding(text);
    return 0;
}
