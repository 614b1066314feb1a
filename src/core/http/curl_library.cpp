#include "core/http/curl_library.h"

#include "core/http/http_types.h"

#include <atomic>
#include <dlfcn.h>

namespace qn::curl_library {

namespace {

template <typename F>
void bind(void* handle, const char* name, F& slot, QString& missing) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (!slot && missing.isEmpty()) missing = QString::fromLatin1(name);
}

} // namespace

Loaded load(const char* library) {
    Loaded out;
    // Local: its symbols serve only the table below, and its dependencies join no global scope.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        out.error = why ? QString::fromLocal8Bit(why) : QString::fromLatin1(library);
        return out;
    }
    Api api;
    QString missing;
    bind(handle, "curl_global_init", api.global_init, missing);
    bind(handle, "curl_multi_init", api.multi_init, missing);
    bind(handle, "curl_multi_setopt", api.multi_setopt, missing);
    bind(handle, "curl_multi_assign", api.multi_assign, missing);
    bind(handle, "curl_multi_socket_action", api.multi_socket_action, missing);
    bind(handle, "curl_multi_info_read", api.multi_info_read, missing);
    bind(handle, "curl_multi_add_handle", api.multi_add_handle, missing);
    bind(handle, "curl_multi_remove_handle", api.multi_remove_handle, missing);
    bind(handle, "curl_easy_init", api.easy_init, missing);
    bind(handle, "curl_easy_setopt", api.easy_setopt, missing);
    bind(handle, "curl_easy_getinfo", api.easy_getinfo, missing);
    bind(handle, "curl_easy_strerror", api.easy_strerror, missing);
    bind(handle, "curl_easy_cleanup", api.easy_cleanup, missing);
    bind(handle, "curl_slist_append", api.slist_append, missing);
    bind(handle, "curl_slist_free_all", api.slist_free_all, missing);
    bind(handle, "SSL_CTX_set1_cert_store", api.ssl_ctx_set1_cert_store, missing);
    if (!missing.isEmpty()) {
        dlclose(handle);
        out.error = QStringLiteral("%1 has no %2").arg(QString::fromLatin1(library), missing);
        return out;
    }
    if (const CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        // Left loaded: libcurl may have set part of itself up.
        out.error = QStringLiteral("%1 could not be set up (code %2)").arg(QString::fromLatin1(library)).arg(int(code));
        return out;
    }
    out.api = api;
    return out;
}

namespace {
std::atomic<bool> g_loaded{false};
}

const Api& api() {
    // Once per process, as libcurl asks of its set-up; it stays loaded.
    static const Loaded library = load(kLibraryName);
    if (!library.api) {
        throw HttpFailure(HttpFailureKind::other, QStringLiteral("The HTTP library could not be loaded: ") + library.error);
    }
    if (!g_loaded.load(std::memory_order_relaxed)) g_loaded.store(true, std::memory_order_release);
    return *library.api;
}

bool loaded() { return g_loaded.load(std::memory_order_acquire); }

} // namespace qn::curl_library

// Debian's libcurl brings GnuTLS along for librtmp alone, and GnuTLS's library constructor sets
// all of itself up at load (about 1 MB) unless the program answers this weak hook of GnuTLS with 1.
// Whoever uses GnuTLS (librtmp, libldap) calls gnutls_global_init itself, which still works. The
// executable exports the symbol (src/CMakeLists.txt), so the dynamic loader binds GnuTLS's call here.
extern "C" __attribute__((visibility("default"))) int _gnutls_global_init_skip() { return 1; }
