// An HTTP server on 127.0.0.1 (cpp-httplib, ephemeral port) that serves the files of
// published sets by name, answers byte ranges, records every request, and can be told to
// send some files slowly or to serve other bytes than were published.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ServerThread.h"

namespace httplib {
class Server;
}

struct SeenRequest {
    std::string method;
    std::string path;   // without the leading "/"
    std::string range;  // the Range header, empty when none
};

class SetServer {
public:
    SetServer();
    ~SetServer();

    // Base URL with the trailing "/".
    std::string BaseUrl() const;
    // Serves every regular file of the folder under its name.
    void ServeFolder(const std::filesystem::path& folder);
    void Put(const std::string& name, std::string bytes);
    void Remove(const std::string& name);
    // Every piece of 2048 bytes of files whose name contains `part` waits this long first.
    void SetSlow(const std::string& part, int pieceDelayMillis);
    // Requests for the named file are answered with this status (0: served normally).
    void SetStatus(const std::string& name, int status);
    // GET requests for the named file after the first `served` are answered with this status.
    void SetStatusAfter(const std::string& name, int served, int status);

    std::vector<SeenRequest> Requests() const;
    // Requests whose path equals name (and, when given, whose method matches).
    std::size_t Count(const std::string& name, const std::string& method = "") const;
    void ClearRequests();

private:
    std::unique_ptr<httplib::Server> server_;
    testsupport::ServerThread serving_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const std::string>> files_;
    std::string slowPart_;
    int slowMillis_ = 0;
    std::map<std::string, int> statuses_;
    std::map<std::string, std::pair<int, int>> laterStatuses_;  // name -> GETs left to serve, status
    std::vector<SeenRequest> requests_;
    std::atomic<bool> stopping_{false};
};
