// SHA-256 fed in pieces. libcrypto's implementation uses the processor's SHA instructions
// where it has them (several times faster than a portable one): the delta update and the
// deep check hash every byte they write or read, so this decides much of their CPU time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "LauncherModule/Manifest/ManifestEntry.h"

struct evp_md_ctx_st;

class Sha256Stream {
public:
    Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    ~Sha256Stream();

    void Update(const void* data, std::size_t size);
    // The digest of everything given since construction (or the last Finish); starts over.
    Sha256Digest Finish();

private:
    evp_md_ctx_st* ctx_;
};
