// libcurl is opened on the first request rather than when the program starts. Linked the ordinary
// way, libcurl and the thirty libraries it pulls in (TLS, Kerberos, LDAP, IDN, ...) are mapped and
// relocated by every fennox command, which costs most of the start-up of a command that never
// touches the network. These definitions stand in for the libcurl entry points the downloader calls;
// each forwards to libcurl's own. When libcurl cannot be opened, curl_easy_init gives no handle, so
// every request fails as one whose client could not be set up.
#define CURL_DISABLE_TYPECHECK  // the function definitions below, not the checking macros
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;

    bool loaded() const { return easy_strerror != nullptr; }
};

template <typename Fn>
bool bind(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(library, name));
    return fn != nullptr;
}

// Opened once, by whichever thread asks first; all or nothing.
const Curl& curl() {
    static const Curl api = [] {
        Curl c;
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return c;
        Curl found;
        if (bind(library, "curl_global_init", found.global_init) && bind(library, "curl_easy_init", found.easy_init) &&
            bind(library, "curl_easy_cleanup", found.easy_cleanup) &&
            bind(library, "curl_easy_setopt", found.easy_setopt) &&
            bind(library, "curl_easy_perform", found.easy_perform) &&
            bind(library, "curl_easy_getinfo", found.easy_getinfo) &&
            bind(library, "curl_easy_strerror", found.easy_strerror)) {
            c = found;
        }
        return c;
    }();
    return api;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const Curl& c = curl();
    return c.loaded() ? c.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
    const Curl& c = curl();
    return c.loaded() ? c.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    const Curl& c = curl();
    if (c.loaded()) c.easy_cleanup(handle);
}

// The value's type follows from the option's number, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const Curl& c = curl();
    if (!c.loaded()) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = c.easy_setopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        rc = c.easy_setopt(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        rc = c.easy_setopt(handle, option, va_arg(args, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        rc = c.easy_setopt(handle, option, va_arg(args, curl_off_t));
    } else {
        rc = c.easy_setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
    const Curl& c = curl();
    return c.loaded() ? c.easy_perform(handle) : CURLE_FAILED_INIT;
}

// Every information request passes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const Curl& c = curl();
    if (!c.loaded()) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    CURLcode rc = c.easy_getinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

const char* curl_easy_strerror(CURLcode code) {
    const Curl& c = curl();
    return c.loaded() ? c.easy_strerror(code) : "libcurl.so.4 could not be loaded";
}

}  // extern "C"
