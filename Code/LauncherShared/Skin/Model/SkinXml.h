// Loading of the embedded XML documents (configuration and skin) from their bytes.
#pragma once

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Skin/Model/SkinText.h"

struct SkinXml {
    tinyxml2::XMLDocument document;
    // Decodes the document's names and values; set by LoadSkinXml.
    std::unique_ptr<SkinTextCodec> codec;
};

// Copies the bytes with a terminating zero (the text ends at the first zero byte), turns
// every CR LF and lone CR into LF and parses the result; the parser keeps the bytes of
// names and values untranslated. The codec follows the encoding the document declares,
// UTF-8 for a document that starts with a UTF-8 byte order mark and no declaration, and
// GB18030 otherwise. A document that does not parse is left empty. Null data or size 0
// gives an empty document.
void LoadSkinXml(const std::uint8_t* data, std::size_t size, SkinXml& xml);
