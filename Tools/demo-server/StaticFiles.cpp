/*
 * Registers an httplib GET route that serves regular files from a folder for paths below a prefix,
 * optionally throttled to a byte rate. Each request checks the captured name, then hands httplib a
 * content provider that is called with an offset and length, which lets byte ranges be served. The
 * provider's calls share one file stream, and each request is logged with its Range header when it
 * has one.
 */
#include "StaticFiles.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// Rejects absolute names, NULs, and ".", ".." or empty components. Because the loop runs while
// start <= size, a trailing slash yields an empty last part. Example: "a/b/" splits into "a", "b",
// "" and fails, as does "a//b".
bool IsSafeRelativeName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Compares extensions case-sensitively, so ".PNG" is served as application/octet-stream.
std::string ContentType(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".js") return "application/javascript; charset=utf-8";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg") return "image/jpeg";
    if (ext == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace

void ServeFolder(httplib::Server& server, const std::string& prefix, const std::filesystem::path& folder,
                 std::function<void(const std::string& line)> log, std::size_t bytesPerSecond) {
    // httplib matches the pattern as a regular expression; the capture group becomes
    // request.matches[1].
    const std::string pattern = prefix + "(.+)";
    server.Get(pattern, [folder, log, bytesPerSecond](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1];
        const std::filesystem::path path = folder / name;
        std::error_code error;
        if (!IsSafeRelativeName(name) || !std::filesystem::is_regular_file(path, error)) {
            response.status = 404;
            log(request.method + " " + request.path + " 404");
            return;
        }
        const std::uint64_t size = std::filesystem::file_size(path, error);
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        response.set_header("Accept-Ranges", "bytes");
        response.set_content_provider(
            static_cast<std::size_t>(size), ContentType(path),
            [file, bytesPerSecond](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char chunk[64 * 1024];
                const auto started = std::chrono::steady_clock::now();
                std::size_t sent = 0;
                // Clears the end-of-file or fail state left by an earlier call, so the seek works
                // on later ranges.
                file->clear();
                file->seekg(static_cast<std::streamoff>(offset));
                while (length > 0) {
                    std::size_t want = std::min(length, sizeof chunk);
                    file->read(chunk, static_cast<std::streamsize>(want));
                    std::size_t got = static_cast<std::size_t>(file->gcount());
                    // A short read, such as a file that shrank since its size was taken, or a
                    // failed sink write returns false, which ends the response.
                    if (got == 0 || !sink.write(chunk, got)) return false;
                    length -= got;
                    sent += got;
                    if (bytesPerSecond > 0) {
                        // Paces the whole call against its start time rather than each chunk.
                        // Example: at 1,000,000 B/s, after the first 64 KiB chunk it sleeps until
                        // 65.536 ms after start.
                        std::this_thread::sleep_until(started + std::chrono::microseconds(
                                                                    sent * 1000000ull / bytesPerSecond));
                    }
                }
                return true;
            });
        std::string range = request.has_header("Range") ? " " + request.get_header_value("Range") : "";
        log(request.method + " " + request.path + range);
    });
}
