/*
 * Normalises the line ends of the raw bytes, parses them with tinyxml2 and then picks the codec
 * from the parsed declaration or a UTF-8 byte order mark.
 */
#include "Skin/Model/SkinXml.h"

#include <string>

void LoadSkinXml(const std::uint8_t* data, std::size_t size, SkinXml& xml) {
    xml.document.Clear();
    std::string text;
    if (data && size > 0) {
        text.reserve(size + 1);
        for (std::size_t i = 0; i < size; ++i) {
            char c = static_cast<char>(data[i]);
            // A zero byte ends the copy, since the parse reads the text only up to its first zero
            // anyway.
            if (c == '\0') break;
            if (c == '\r') {
                text += '\n';
                if (i + 1 < size && data[i + 1] == '\n') ++i;
            } else {
                text += c;
            }
        }
    }
    xml.document.Parse(text.c_str());

    std::string encoding;
    if (const tinyxml2::XMLNode* first = xml.document.FirstChild()) {
        if (const tinyxml2::XMLDeclaration* declaration = first->ToDeclaration())
            encoding = DeclaredEncoding(declaration->Value() ? declaration->Value() : "");
    }
    if (encoding.empty() && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        encoding = "UTF-8";
    // An empty name here selects GB18030 inside the codec.
    xml.codec = std::make_unique<SkinTextCodec>(encoding);
}
