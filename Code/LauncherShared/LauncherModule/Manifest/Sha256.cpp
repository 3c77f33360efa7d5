/*
 * Wraps an OpenSSL EVP context for incremental SHA-256. The constructor allocates and initialises
 * the context, Update feeds it bytes, and Finish extracts the digest and reinitialises the context
 * for reuse. Any libcrypto failure aborts the process instead of returning a digest.
 */
#include "LauncherModule/Manifest/Sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "Common/Log.h"

namespace {

void Fail(const char* what) {
    // Only an allocation failure inside libcrypto gets here; a digest must never be guessed.
    LogMessage("SHA-256: %s failed", what);
    std::abort();
}

}  // namespace

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) Fail("init");
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

void Sha256Stream::Update(const void* data, std::size_t size) {
    // Zero-length input skips the call, so a null pointer with size 0 never reaches libcrypto.
    if (size != 0 && EVP_DigestUpdate(ctx_, data, size) != 1) Fail("update");
}

Sha256Digest Sha256Stream::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1 || length != digest.size() ||
        EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
        Fail("final");
    return digest;
}
