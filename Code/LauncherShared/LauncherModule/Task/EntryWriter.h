// Unpacking one manifest entry from its stored bytes into its file under "Publish". The
// file is written under a temporary name in the target's folder and renamed over the
// target only when it is complete, so an interrupted run never leaves a truncated file
// under the installed name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "LauncherModule/Manifest/ManifestEntry.h"
#include "LauncherModule/Task/WriteFault.h"

enum class UnpackResult {
    Written,
    NotOpened,       // the temporary file could not be created (skipped without a message)
    CheckFailed,     // an internal check failed (reported); nothing written
    RangeInvalid,    // the stored bytes are shorter than the entry says; nothing written
    DigestMismatch,  // the entry's sha256 does not match; nothing written
    CrcMismatch,     // the unpacked bytes do not match the entry's origCRC; nothing written
    WriteFailed,     // writing or renaming failed (errno kept by UnpackEntry); nothing written
    Stopped,         // the keep-going question answered false; nothing written
};

// Asked between chunks of about 1 MiB of one entry's work (decoding, hashing, writing) with
// the bytes handled so far in that step; false abandons the entry. Lets a stop request end
// the unpacking of a large entry within a chunk's time.
using UnpackKeepGoing = std::function<bool(std::uint64_t handled)>;

enum class DigestCheck { Skip, Require };

// Writes the entry's file at `target` (an absolute path). `stored` holds the entry's stored
// bytes (dataSize of them). With DigestCheck::Require the unpacked bytes must match the
// entry's sha256 (an entry without one fails). The unpacked bytes must always match the
// entry's origCRC. With WriteFailed, *osError (when given) receives the errno. No link is
// followed: a link at the temporary name fails the write, one at `target` is replaced.
// `fault` (tests) is asked before each chunk written, with WriteStep::Stage.
UnpackResult UnpackEntry(const ManifestEntry& entry, const std::uint8_t* stored, std::size_t storedSize,
                         const std::u16string& target, DigestCheck digest,
                         const UnpackKeepGoing& keepGoing = {}, int* osError = nullptr,
                         const WriteFault& fault = {});
