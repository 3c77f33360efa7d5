// Stand-ins for the skin readers' outside world: pack entries held in memory, a picture
// decoder that understands "PIC:<width>x<height>" and a message box that records.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Skin/Model/SkinSeams.h"

// A picture with fixed dimensions, used as the decoder's result.
class StubImage : public SkinImage {
public:
    StubImage(int w, int h) : w_(w), h_(h) {}
    int Width() const override { return w_; }
    int Height() const override { return h_; }

private:
    int w_, h_;
};

class SkinSeamsFixture {
public:
    SkinSeamsFixture() {
        // An unknown id returns a default SkinPackBytes. A found entry points into the map's
        // string, so the bytes stay valid only while that entry is left unchanged.
        SetSkinPackSource([this](int id) {
            SkinPackBytes bytes;
            auto it = pack.find(id);
            if (it != pack.end()) {
                bytes.data = reinterpret_cast<const std::uint8_t*>(it->second.data());
                bytes.size = it->second.size();
            }
            return bytes;
        });
        SetSkinImageDecoder([](const std::uint8_t* data, std::size_t size) -> std::unique_ptr<SkinImage> {
            std::string text(reinterpret_cast<const char*>(data), size);
            int w = 0, h = 0;
            // Any text that is not PIC: followed by two integers counts as an undecodable picture.
            if (std::sscanf(text.c_str(), "PIC:%dx%d", &w, &h) != 2) return nullptr;
            return std::make_unique<StubImage>(w, h);
        });
        SetSkinMessageBox([this](const std::string& text) { messages.push_back(text); });
    }
    // Clears all three hooks so no later code calls lambdas that captured this destroyed fixture.
    ~SkinSeamsFixture() {
        SetSkinPackSource({});
        SetSkinImageDecoder({});
        SetSkinMessageBox({});
    }

    std::map<int, std::string> pack;
    std::vector<std::string> messages;
};

inline std::string ReadFixture(const std::string& name) {
#ifdef LAUNCHER_TEST_SOURCE_DIR
    const char* root = LAUNCHER_TEST_SOURCE_DIR;
#else
    const char* root = std::getenv("LAUNCHER_SOURCE_DIR");
#endif
    // A missing file leaves the stream empty, and the function returns an empty string.
    std::ifstream in(std::string(root ? root : ".") + "/Tests/skinmodel/fixtures/" + name,
                     std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Points into the string without copying, so the string must outlive every use of the pointer.
inline const std::uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}
