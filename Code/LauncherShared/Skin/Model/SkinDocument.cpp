/*
 * Reads the skin document, held as parsed XML behind Impl, into the records that skinned windows
 * draw from. Each section is a direct child of the root element, found by its exact name. ReadList
 * walks the section's elements of one tag in document order and hands each one to a per-kind
 * lambda, which fills a default-built record and can reject it. Fonts and the logo come from
 * top-level FONT and IMG elements instead. One process-wide document is created lazily from pack
 * entry kSkinPackId.
 */
#include "Skin/Model/SkinDocument.h"

#include <cstdio>
#include <string>

#include "Skin/Model/SkinText.h"
#include "Skin/Model/SkinXml.h"

using tinyxml2::XMLElement;

struct SkinDocument::Impl {
    SkinXml xml;
    std::u16string logoPath;

    // The section element: the first child of the document's first element whose name
    // equals the section name exactly.
    const XMLElement* FindSection(const std::u16string& section) const {
        const XMLElement* root = xml.document.FirstChildElement();
        if (!root) return nullptr;
        // The section name is encoded with the document's own encoding so it compares byte for
        // byte with element names; a name that encodes to nothing finds no section.
        std::string name = xml.codec->Encode(section);
        if (name.empty()) return nullptr;
        return root->FirstChildElement(name.c_str());
    }

    // When the attribute is absent, value is left untouched and false is returned, so a caller's
    // preset default survives.
    bool ReadText(const XMLElement* element, const char* name, std::u16string& value) const {
        const char* text = element->Attribute(name);
        if (!text) return false;
        value = xml.codec->Decode(text);
        return true;
    }

    // An absent attribute leaves value untouched, so the record's initializer stays in force.
    static bool ReadInt(const XMLElement* element, const char* name, int& value) {
        const char* text = element->Attribute(name);
        return text && ParseSkinInt(std::string_view(text), value);
    }

    // Only a present, non-empty colour replaces the default.
    bool ReadColor(const XMLElement* element, const char* name, std::uint32_t& value) const {
        const char* text = element->Attribute(name);
        if (!text || !*text) return false;
        value = ParseSkinColor(xml.codec->Decode(text));
        return true;
    }

    // An empty or absent alignment is "TopLeft"; any other text is kept as written.
    void ReadAlign(const XMLElement* element, std::u16string& value) const {
        // Read into a local that starts empty, so an absent attribute and align="" both give
        // "TopLeft"; other text such as "center" is kept exactly as written, letter case included.
        std::u16string text;
        ReadText(element, "align", text);
        value = text.empty() ? std::u16string(u"TopLeft") : text;
    }

    template <typename Record, typename Fill>
    void ReadList(const std::u16string& section, const char* tag, std::vector<Record>& list,
                  Fill fill) const {
        // Cleared first, so reading into a list that was used before does not pile up records.
        list.clear();
        const XMLElement* sectionElement = FindSection(section);
        if (!sectionElement) return;
        for (const XMLElement* e = sectionElement->FirstChildElement(tag); e;
             e = e->NextSiblingElement(tag)) {
            Record record;
            // A fill that returns false drops that element; the elements around it are still read.
            if (fill(e, record)) list.push_back(std::move(record));
        }
    }
};

SkinDocument::SkinDocument() : impl_(std::make_unique<Impl>()) {}
SkinDocument::~SkinDocument() = default;

std::unique_ptr<SkinDocument> SkinDocument::FromBytes(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<SkinDocument> document(new SkinDocument());
    LoadSkinXml(data, size, document->impl_->xml);
    return document;
}

bool SkinDocument::ReadWindowSection(SkinWndDesc& desc) const {
    // These five fields are reset on every call, so a record reused for another section does not
    // keep its old size. logo, titleHeight, title and font are not reset and keep the caller's
    // values unless the section sets them.
    desc.color = kSkinWhite;
    desc.bgcolor = kSkinWhite;
    desc.width = 0;
    desc.height = 0;
    desc.border = 1;
    const XMLElement* e = impl_->FindSection(desc.section);
    if (!e) return true;
    Impl::ReadInt(e, "logo", desc.logo);
    impl_->ReadText(e, "title", desc.title);
    Impl::ReadInt(e, "titleHeight", desc.titleHeight);
    Impl::ReadInt(e, "width", desc.width);
    Impl::ReadInt(e, "height", desc.height);
    Impl::ReadInt(e, "border", desc.border);
    impl_->ReadText(e, "font", desc.font);
    impl_->ReadColor(e, "bgcolor", desc.bgcolor);
    impl_->ReadColor(e, "color", desc.color);
    return true;
}

bool SkinDocument::ReadImages(const std::u16string& section,
                              std::vector<SkinImageDesc>& images) const {
    // The lambda captures this so it can reach impl_ for the codec-based readers.
    impl_->ReadList(section, "IMG", images, [this](const XMLElement* e, SkinImageDesc& d) {
        impl_->ReadText(e, "name", d.name);
        Impl::ReadInt(e, "stand", d.stand);
        Impl::ReadInt(e, "left", d.left);
        Impl::ReadInt(e, "top", d.top);
        Impl::ReadInt(e, "width", d.width);
        Impl::ReadInt(e, "height", d.height);
        Impl::ReadInt(e, "strech", d.strech);
        impl_->ReadAlign(e, d.align);
        // The picture is decoded before rect is read, so a picture that fails to decode is
        // reported and its element dropped without looking at its margins.
        std::unique_ptr<SkinImage> image = DecodeSkinImageFromPack(d.stand);
        if (!image) {
            char text[64];
            std::snprintf(text, sizeof text, "Load Img Fail : %d", d.stand);
            ShowSkinMessage(text);
            return false;
        }
        std::u16string rect;
        impl_->ReadText(e, "rect", rect);
        // Without a rect attribute the picture keeps the nine-grid state the decoder gave it.
        // Example: rect="4,6" gives margins 4,6,0,0 and turns the grid on, while "0,0,0,0" turns
        // it off.
        if (!rect.empty()) {
            // Margins left, top, right, bottom; missing numbers read as 0.
            int values[4] = {0, 0, 0, 0};
            std::vector<std::u16string> pieces = SplitText(rect, u",");
            for (std::size_t i = 0; i < 4 && i < pieces.size(); ++i)
                ParseSkinInt(std::u16string_view(pieces[i]), values[i]);
            if (values[0] || values[1] || values[2] || values[3])
                image->SetNineGrid({values[0], values[1], values[2], values[3]});
            else
                image->ClearNineGrid();
        }
        // The unique_ptr becomes the record's shared_ptr, so copies of the record share one
        // picture.
        d.image = std::move(image);
        return true;
    });
    return true;
}

bool SkinDocument::ReadRects(const std::u16string& section,
                             std::vector<SkinRectDesc>& rects) const {
    impl_->ReadList(section, "RECT", rects, [this](const XMLElement* e, SkinRectDesc& d) {
        int left = 0, top = 0, width = 0, height = 0;
        impl_->ReadText(e, "name", d.name);
        Impl::ReadInt(e, "left", left);
        Impl::ReadInt(e, "top", top);
        Impl::ReadInt(e, "width", width);
        Impl::ReadInt(e, "height", height);
        Impl::ReadInt(e, "strech", d.strech);
        // Stored as edges: left 10 and width 30 give left 10 and right 40; absent numbers give an
        // empty rectangle at 0,0.
        d.rect = {left, top, left + width, top + height};
        return true;
    });
    return true;
}

bool SkinDocument::ReadButtons(const std::u16string& section,
                               std::vector<SkinButtonDesc>& buttons) const {
    impl_->ReadList(section, "BTN", buttons, [this](const XMLElement* e, SkinButtonDesc& d) {
        // No colour has bit 24 set, so the preset tells whether hotcolor was read.
        constexpr std::uint32_t kUnset = 0x1000000;
        d.hotcolor = kUnset;
        impl_->ReadText(e, "name", d.name);
        Impl::ReadInt(e, "stand", d.stand);
        Impl::ReadInt(e, "left", d.left);
        Impl::ReadInt(e, "top", d.top);
        impl_->ReadAlign(e, d.align);
        impl_->ReadText(e, "tip", d.tip);
        impl_->ReadText(e, "title", d.title);
        impl_->ReadText(e, "font", d.font);
        impl_->ReadColor(e, "color", d.color);
        impl_->ReadColor(e, "hotcolor", d.hotcolor);
        // A hotcolor that is absent or empty takes the button's colour, which is itself white when
        // color is absent.
        if (d.hotcolor == kUnset) d.hotcolor = d.color;
        Impl::ReadInt(e, "style", d.style);
        Impl::ReadInt(e, "check", d.check);
        Impl::ReadInt(e, "icon", d.icon);
        Impl::ReadInt(e, "icon1", d.icon1);
        return true;
    });
    return true;
}

bool SkinDocument::ReadTexts(const std::u16string& section,
                             std::vector<SkinTextDesc>& texts) const {
    impl_->ReadList(section, "TEXT", texts, [this](const XMLElement* e, SkinTextDesc& d) {
        int left = 0, top = 0, width = 0, height = 0;
        impl_->ReadText(e, "name", d.name);
        impl_->ReadText(e, "title", d.title);
        Impl::ReadInt(e, "left", left);
        Impl::ReadInt(e, "top", top);
        Impl::ReadInt(e, "width", width);
        Impl::ReadInt(e, "height", height);
        impl_->ReadAlign(e, d.align);
        impl_->ReadColor(e, "color", d.color);
        impl_->ReadText(e, "font", d.font);
        d.rect = {left, top, left + width, top + height};
        return true;
    });
    return true;
}

bool SkinDocument::FindFont(SkinFontDesc& font) const {
    // Only FONT elements directly under the root are searched; FONT elements inside sections are
    // not seen.
    const XMLElement* root = impl_->xml.document.FirstChildElement();
    if (!root) return false;
    for (const XMLElement* e = root->FirstChildElement("FONT"); e;
         e = e->NextSiblingElement("FONT")) {
        std::u16string name;
        impl_->ReadText(e, "name", name);
        if (!EqualsNoCase(name, font.name)) continue;
        // The fields are reset only on a match, so a matching FONT without size gives 0 rather
        // than the caller's old value, and no match leaves font untouched.
        font.size = 0;
        font.style = 0;
        font.family.clear();
        Impl::ReadInt(e, "size", font.size);
        impl_->ReadText(e, "family", font.family);
        Impl::ReadInt(e, "style", font.style);
        return true;
    }
    return false;
}

std::u16string SkinDocument::GetLogoPath() {
    // Only a non-empty path is cached, so a document without a logo is scanned again on every
    // call.
    if (!impl_->logoPath.empty()) return impl_->logoPath;
    std::u16string path;
    if (const XMLElement* root = impl_->xml.document.FirstChildElement()) {
        for (const XMLElement* e = root->FirstChildElement("IMG"); e;
             e = e->NextSiblingElement("IMG")) {
            std::u16string name;
            impl_->ReadText(e, "name", name);
            // The loop does not stop at a match, so the last IMG named logo wins. path is cleared
            // first, so if that last one has no stand the result is empty.
            if (!EqualsNoCase(name, u"logo")) continue;
            path.clear();
            impl_->ReadText(e, "stand", path);
        }
    }
    impl_->logoPath = path;
    return path;
}

namespace {

std::unique_ptr<SkinDocument>& DocumentSlot() {
    static std::unique_ptr<SkinDocument> document;
    return document;
}

}  // namespace

SkinDocument& TheSkinDocument() {
    std::unique_ptr<SkinDocument>& document = DocumentSlot();
    // Created once only; an absent pack entry still leaves a stored document with no sections.
    if (!document) {
        SkinPackBytes bytes = GetSkinPackBytes(kSkinPackId);
        document = SkinDocument::FromBytes(bytes.data, bytes.size);
    }
    return *document;
}

void LoadSkinDocumentFromBytes(const std::uint8_t* data, std::size_t size) {
    // Replacing the slot destroys the previous document, so references obtained earlier from
    // TheSkinDocument must not be used after this call.
    DocumentSlot() = SkinDocument::FromBytes(data, size);
}
