// Serves the files of one folder below a URL prefix, with HEAD and single byte ranges, as
// a plain web server would. Files are streamed from disk, never held whole in memory.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>

// Registers GET (and so HEAD) handlers for prefix + "<name>" where name is a relative path
// inside folder without "." or ".." parts. Every request is reported to the log callback.
// bytesPerSecond above 0 paces every response to about that rate (per connection), so a
// demo on one machine shows its loading screen as a real network would.
void ServeFolder(httplib::Server& server, const std::string& prefix, const std::filesystem::path& folder,
                 std::function<void(const std::string& line)> log, std::size_t bytesPerSecond = 0);
