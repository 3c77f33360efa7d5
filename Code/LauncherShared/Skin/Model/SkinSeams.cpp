/*
 * Holds the three replaceable hooks (pack source, picture decoder, message box) in function-local
 * statics and gives each one a fallback: resource pack entries, failed decoding, or the log.
 */
#include "Skin/Model/SkinSeams.h"

#include <utility>

#include "Common/Log.h"
#include "App/ResPack/ResPack.h"

namespace {

SkinPackSource& PackSource() {
    static SkinPackSource source;
    return source;
}

SkinImageDecoder& Decoder() {
    static SkinImageDecoder decoder;
    return decoder;
}

SkinMessageBox& MessageBox() {
    static SkinMessageBox messageBox;
    return messageBox;
}

}  // namespace

void SetSkinPackSource(SkinPackSource source) { PackSource() = std::move(source); }

SkinPackBytes GetSkinPackBytes(int id) {
    // An installed source replaces the pack completely, even when it returns no data.
    if (PackSource()) return PackSource()(id);
    SkinPackBytes bytes;
    bytes.data = GetPackEntryData(id);
    // The size is asked for only when there is data, so an id without an entry gives null data and
    // size 0.
    bytes.size = bytes.data ? GetPackEntrySize(id) : 0;
    return bytes;
}

void SetSkinImageDecoder(SkinImageDecoder decoder) { Decoder() = std::move(decoder); }

std::unique_ptr<SkinImage> DecodeSkinImage(const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0 || !Decoder()) return nullptr;
    return Decoder()(data, size);
}

std::unique_ptr<SkinImage> DecodeSkinImageFromPack(int id) {
    SkinPackBytes bytes = GetSkinPackBytes(id);
    return DecodeSkinImage(bytes.data, bytes.size);
}

void SetSkinMessageBox(SkinMessageBox messageBox) { MessageBox() = std::move(messageBox); }

void ShowSkinMessage(const std::string& text) {
    // Without a message box the text goes only to the log, and nothing is shown to the user.
    if (MessageBox())
        MessageBox()(text);
    else
        LogText(text);
}
