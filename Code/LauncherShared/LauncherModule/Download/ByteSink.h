// Where the bytes of one ranged GET go: a region of a file, or a buffer in memory. A sink
// knows how many bytes it still expects and refuses to go past that.
#pragma once

#include <cstddef>
#include <cstdint>

enum class SinkAnswer {
    More,    // written; the sink takes more
    Full,    // written as far as asked; anything beyond was dropped and the transfer may end
    Failed,  // could not be written (the sink logged why); the transfer must end
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes the next bytes of the response, in order.
    virtual SinkAnswer Write(const std::uint8_t* data, std::size_t size) = 0;
    // After Failed: the errno of the write that failed (0 when unknown).
    virtual int OsError() const { return 0; }
};
