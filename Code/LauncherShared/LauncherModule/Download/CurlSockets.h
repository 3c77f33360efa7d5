// libcurl opens its sockets without close-on-exec, so a program started while a transfer
// runs (the game, the updated launcher) would inherit the connection. Every handle of the
// launcher opens its sockets through this instead.
#pragma once

#include <sys/socket.h>

#include "LauncherModule/Download/CurlLibrary.h"

inline curl_socket_t OpenCloseOnExecSocket(void* /*data*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

inline void UseCloseOnExecSockets(CURL* curl) {
    TheCurl().easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &OpenCloseOnExecSocket);
    TheCurl().easy_setopt(curl, CURLOPT_OPENSOCKETDATA, nullptr);
}
