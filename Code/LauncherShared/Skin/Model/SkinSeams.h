// What the skin readers need from outside the core: the bytes of a pack entry, a decoded
// picture and a way to tell the user that one could not be decoded. The core only
// declares them; the user interface installs the picture decoder and the message box,
// tests install stand-ins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// --- pack entries ---------------------------------------------------------------------

struct SkinPackBytes {
    const std::uint8_t* data = nullptr;  // null when the id has no entry
    std::size_t size = 0;
};
using SkinPackSource = std::function<SkinPackBytes(int id)>;

// By default entries come from the resource pack (GetPackEntryData / GetPackEntrySize).
// An empty function restores that default.
void SetSkinPackSource(SkinPackSource source);
SkinPackBytes GetSkinPackBytes(int id);

// --- decoded pictures -----------------------------------------------------------------

// Widths of the borders of a picture that stay unscaled when it is drawn at another size.
struct SkinMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const SkinMargins&) const = default;
};

// A decoded picture. The user interface derives its drawable image from this; the core
// sees only its size and its nine-grid margins.
class SkinImage {
public:
    virtual ~SkinImage() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;

    bool HasNineGrid() const { return nineGrid_; }
    const SkinMargins& Margins() const { return margins_; }
    void SetNineGrid(const SkinMargins& margins) {
        margins_ = margins;
        nineGrid_ = true;
    }
    void ClearNineGrid() {
        margins_ = {};
        nineGrid_ = false;
    }

private:
    bool nineGrid_ = false;
    SkinMargins margins_;
};

// Decodes encoded picture bytes (PNG, JPEG ...); null when they are not a picture.
using SkinImageDecoder =
    std::function<std::unique_ptr<SkinImage>(const std::uint8_t* data, std::size_t size)>;

// Until a decoder is installed every decode fails.
void SetSkinImageDecoder(SkinImageDecoder decoder);
// Null for null data, size 0, no decoder or bytes that do not decode.
std::unique_ptr<SkinImage> DecodeSkinImage(const std::uint8_t* data, std::size_t size);
std::unique_ptr<SkinImage> DecodeSkinImageFromPack(int id);

// --- messages to the user ---------------------------------------------------------------

// Shows a modal message with an OK button and the system's default caption.
using SkinMessageBox = std::function<void(const std::string& text)>;
// Until one is installed, messages only go to the launcher log.
void SetSkinMessageBox(SkinMessageBox messageBox);
void ShowSkinMessage(const std::string& text);
