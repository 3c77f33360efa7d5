/*
 * Runs an HTTP server on a background thread that answers every path by looking it up, without the
 * leading slash, in an in-memory map of shared byte strings. The request handler records the
 * request and reads the content, delay and any forced status under one mutex, then answers outside
 * the lock: a forced status wins over content, an unknown name gets 404, HEAD gets only size
 * headers, and GET goes through range serving with a per-piece callback. Put, Remove, SetStatus,
 * SetStatusAfter and SetSlow change that shared state while requests are served.
 */
#include "SetServer.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "RangeServing.h"

SetServer::SetServer() : server_(std::make_unique<httplib::Server>()) {
    server_->Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        // Holding the bytes by shared_ptr keeps them alive after the lock is released, even if Put
        // or Remove replaces the entry mid-transfer.
        std::shared_ptr<const std::string> content;
        int delay = 0;
        int status = 0;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({req.method, name, req.has_header("Range") ? req.get_header_value("Range") : ""});
            const auto found = files_.find(name);
            if (found != files_.end()) content = found->second;
            // The slow rule matches by substring, and the delay is fixed when the request arrives.
            if (!slowPart_.empty() && name.find(slowPart_) != std::string::npos) delay = slowMillis_;
            const auto override = statuses_.find(name);
            if (override != statuses_.end()) status = override->second;
            const auto later = laterStatuses_.find(name);
            // Only GETs without a fixed status count down: after SetStatusAfter(name, 2, 503), the
            // first two GETs take the count 2→1→0 and are served, and every later GET gets 503.
            if (status == 0 && later != laterStatuses_.end() && req.method == "GET") {
                if (later->second.first > 0)
                    --later->second.first;
                else
                    status = later->second.second;
            }
        }
        if (status != 0) {
            res.status = status;
            res.set_content("error page", "text/plain");
            return;
        }
        if (!content) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        if (req.method == "HEAD") {
            testsupport::AnswerHead(res, content->size());
            return;
        }
        res.set_header("Accept-Ranges", "bytes");
        // The callback runs for each piece: it sleeps the captured delay and returns 0 once
        // stopping_ is set.
        testsupport::ServeBytes(res, std::move(content), [this, delay](std::uint64_t) -> std::uint64_t {
            if (stopping_.load()) return 0;
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            return testsupport::kNoPieceLimit;
        });
    });
    server_->set_keep_alive_timeout(1);
    server_->set_read_timeout(1, 0);
    // A port of zero or less means the bind failed.
    port_ = serving_.Start(*server_);
    if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
}

SetServer::~SetServer() {
    // stopping_ is raised before the thread is stopped, so piece callbacks still running return 0.
    stopping_ = true;
    serving_.Stop();
}

std::string SetServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void SetServer::ServeFolder(const std::filesystem::path& folder) {
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        std::ifstream in(item.path(), std::ios::binary);
        Put(item.path().filename().string(),
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
}

void SetServer::Put(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[name] = std::make_shared<const std::string>(std::move(bytes));
}

void SetServer::Remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    files_.erase(name);
}

void SetServer::SetStatus(const std::string& name, int status) {
    std::lock_guard lock(mutex_);
    statuses_[name] = status;
}

void SetServer::SetStatusAfter(const std::string& name, int served, int status) {
    std::lock_guard lock(mutex_);
    // A status of 0 removes the rule.
    if (status == 0)
        laterStatuses_.erase(name);
    else
        laterStatuses_[name] = {served, status};
}

void SetServer::SetSlow(const std::string& part, int pieceDelayMillis) {
    std::lock_guard lock(mutex_);
    slowPart_ = part;
    slowMillis_ = pieceDelayMillis;
}

std::vector<SeenRequest> SetServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t SetServer::Count(const std::string& name, const std::string& method) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const SeenRequest& request : requests_)
        if (request.path == name && (method.empty() || request.method == method)) ++count;
    return count;
}

void SetServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}
