/*
 * Loads libcurl at run time with dlopen and fills a CurlApi with each listed function through
 * dlsym. If either step fails, the result is an empty CurlApi whose loaded is false.
 */
#include "LauncherModule/Download/CurlLibrary.h"

#include <dlfcn.h>

#include "Common/Log.h"

namespace {

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
    // The member is assigned even when dlsym returns null.
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function) LogMessage("HTTP: %s has no %s", kCurlLibraryName, name);
    return function != nullptr;
}

CurlApi Open() {
    void* library = ::dlopen(kCurlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        LogMessage("HTTP: cannot open %s: %s", kCurlLibraryName, why ? why : "unknown error");
        return {};
    }
    // Never closed: libcurl's global state and its TLS library stay for the process.
    CurlApi api;
    bool all = true;
// Resolve runs before && all, so every missing function is looked up and logged, not just the
// first one.
#define LAUNCHER_CURL_RESOLVE(name) all = Resolve(library, "curl_" #name, api.name) && all;
    LAUNCHER_CURL_FUNCTIONS(LAUNCHER_CURL_RESOLVE)
#undef LAUNCHER_CURL_RESOLVE
    if (!all) return {};
    api.loaded = true;
    return api;
}

}  // namespace

const CurlApi& TheCurl() {
    // A function-local static is initialised once, even with concurrent first calls, and a failed
    // load is not retried.
    static const CurlApi api = Open();
    return api;
}
