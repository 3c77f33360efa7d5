// The servers that hold the same files: the channel's resource server first, then its
// mirrors, and what the downloads of one run have learnt about them. A download spreads its
// segments over the servers that have worked best so far and moves a request to the next
// one when a server fails, stalls or answers wrongly; a server that failed goes behind the
// ones that have not for the rest of the run. No server has to be trusted: what arrives is
// checked against the signed manifest and digests whichever server sent it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class MirrorSet {
public:
    // Base URLs, each ending with "/" (or empty: a name is then the whole URL); the first
    // one is the default server. Duplicates are kept once.
    explicit MirrorSet(std::vector<std::string> bases);
    // One server: the folder of the URL (up to and with its last "/") is the base, and the
    // rest is written to *name.
    static MirrorSet ForUrl(const std::string& url, std::string* name);

    MirrorSet(const MirrorSet& other);
    MirrorSet& operator=(const MirrorSet&) = delete;

    std::size_t Count() const { return bases_.size(); }
    const std::string& Base(std::size_t server) const { return bases_[server]; }
    std::string Url(std::size_t server, std::string_view name) const { return bases_[server] + std::string(name); }

    // The servers in the order to try them: the fewest failures in this run first, and
    // among those the channel's order.
    std::vector<std::size_t> Order() const;
    // The first servers of Order() that share its fewest failures: the ones a download
    // spreads over.
    std::vector<std::size_t> Preferred() const;
    void NoteFailure(std::size_t server);
    std::size_t Failures(std::size_t server) const;

private:
    std::vector<std::string> bases_;
    mutable std::mutex mutex_;
    std::vector<std::size_t> failures_;
};

// The base URLs of a list written as the channel setting has it: separated by commas or
// white space, empty items skipped. A base without its trailing "/" gets one.
std::vector<std::string> ParseMirrorList(std::string_view text);
