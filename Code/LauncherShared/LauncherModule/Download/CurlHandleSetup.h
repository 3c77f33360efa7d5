// What every libcurl handle of the launcher is set up with before its first request.
#pragma once

#include <sys/socket.h>

#include "LauncherModule/Download/CurlLibrary.h"
#include "LauncherModule/Download/HttpConnection.h"

// libcurl opens its sockets without close-on-exec, so a program started while a transfer
// runs (the game, the updated launcher) would inherit the connection. Every handle of the
// launcher opens its sockets through this instead.
inline curl_socket_t OpenCloseOnExecSocket(void* /*data*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

inline void UseCloseOnExecSockets(CURL* curl) {
    TheCurl().easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &OpenCloseOnExecSocket);
    TheCurl().easy_setopt(curl, CURLOPT_OPENSOCKETDATA, nullptr);
}

// A download request: close-on-exec sockets, the launcher's agent name, HTTP and HTTPS only
// (redirects included, at most five) and no signals from libcurl's resolver.
inline void SetDownloadRequestBasics(CURL* curl, const char* url) {
    UseCloseOnExecSockets(curl);
    TheCurl().easy_setopt(curl, CURLOPT_URL, url);
    TheCurl().easy_setopt(curl, CURLOPT_USERAGENT, kDownloadAgent);
    TheCurl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    TheCurl().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    TheCurl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    TheCurl().easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    TheCurl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}
