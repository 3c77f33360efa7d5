/*
 * Keeps a list of server base URLs with a failure count for each, so the downloads of one run can
 * record failures and read an order of servers together. The counts are guarded by a mutex, while
 * the bases are set only in the constructor. Order sorts server indices stably by failure count,
 * so ties keep the constructor's order, and Preferred trims that order to the servers tied at the
 * fewest failures. ParseMirrorList turns the channel's text into bases for the constructor.
 */
#include "LauncherModule/Download/Mirrors.h"

#include <algorithm>
#include <numeric>

MirrorSet::MirrorSet(std::vector<std::string> bases) {
    // A later duplicate is dropped, so the first copy keeps its place and the default server stays
    // first.
    for (std::string& base : bases)
        if (std::find(bases_.begin(), bases_.end(), base) == bases_.end()) bases_.push_back(std::move(base));
    // With no bases at all there is one empty base, so Count() is at least 1 and Preferred's
    // front() always has an element.
    if (bases_.empty()) bases_.emplace_back();
    // Index i of failures_ belongs to bases_[i].
    failures_.assign(bases_.size(), 0);
}

MirrorSet MirrorSet::ForUrl(const std::string& url, std::string* name) {
    const std::size_t slash = url.rfind('/');
    const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    if (name) *name = url.substr(cut);
    return MirrorSet({url.substr(0, cut)});
}

// Copying bases_ needs no lock because it changes only in the constructor; the counts are read
// under the other set's lock.
MirrorSet::MirrorSet(const MirrorSet& other) : bases_(other.bases_) {
    std::lock_guard lock(other.mutex_);
    failures_ = other.failures_;
}

std::vector<std::size_t> MirrorSet::Order() const {
    std::vector<std::size_t> order(bases_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::lock_guard lock(mutex_);
    // For the counts {1,0,1}, the order is 1,0,2.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return failures_[a] < failures_[b]; });
    return order;
}

std::vector<std::size_t> MirrorSet::Preferred() const {
    std::vector<std::size_t> order = Order();
    std::lock_guard lock(mutex_);
    // The front of Order() has the fewest failures; for the counts {1,0,0}, Preferred gives 1,2.
    const std::size_t fewest = failures_[order.front()];
    order.erase(std::remove_if(order.begin(), order.end(), [&](std::size_t s) { return failures_[s] != fewest; }),
                order.end());
    return order;
}

void MirrorSet::NoteFailure(std::size_t server) {
    std::lock_guard lock(mutex_);
    // An index out of range is ignored.
    if (server < failures_.size()) ++failures_[server];
}

std::size_t MirrorSet::Failures(std::size_t server) const {
    std::lock_guard lock(mutex_);
    return server < failures_.size() ? failures_[server] : 0;
}

std::vector<std::string> ParseMirrorList(std::string_view text) {
    std::vector<std::string> bases;
    std::string current;
    auto flush = [&] {
        if (current.empty()) return;
        if (current.back() != '/') current += '/';
        bases.push_back(std::move(current));
        current.clear();
    };
    // For "a, b/\n", the result is "a/" and "b/"; runs of separators leave current empty, and
    // flush skips it.
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
            flush();
        else
            current += c;
    }
    flush();
    return bases;
}
