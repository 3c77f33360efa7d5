// libcurl, opened when the first transfer needs it instead of when the program starts.
// Linked the usual way, libcurl and what it brings (TLS, SSH, LDAP, Kerberos, IDN, ...)
// would be loaded, relocated and initialised before main in every start of the launcher,
// which shows the start page first and often never downloads at all.
#pragma once

#include <curl/curl.h>

// The name libcurl's shared library has had for its whole current interface.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// Every libcurl function the launcher calls.
#define LAUNCHER_CURL_FUNCTIONS(X)                                                                  \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo)        \
    X(easy_perform) X(easy_strerror) X(free) X(slist_append) X(slist_free_all) X(url) X(url_set)    \
    X(url_get) X(url_cleanup) X(multi_init) X(multi_cleanup) X(multi_setopt) X(multi_add_handle)    \
    X(multi_remove_handle) X(multi_perform) X(multi_poll) X(multi_info_read)

struct CurlApi {
    // curl_<name> of the library, e.g. easy_setopt for curl_easy_setopt.
#define LAUNCHER_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
    LAUNCHER_CURL_FUNCTIONS(LAUNCHER_CURL_MEMBER)
#undef LAUNCHER_CURL_MEMBER
    // False when the library could not be opened or lacks one of the functions (logged
    // once); every member is null then.
    bool loaded = false;
};

// Opens the library at the first call (from any thread; later calls return the same
// functions). The library stays loaded for the rest of the process. Call its global
// set-up through HttpSessionReady, never directly.
const CurlApi& TheCurl();
