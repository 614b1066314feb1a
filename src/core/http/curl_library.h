#pragma once
// libcurl is loaded by the first request, not with the executable: resolving it and the libraries
// under it (TLS, IDN, Kerberos, LDAP, SSH and more) at process start held up the first frame by
// about 5 ms, and nothing before the first frame sends a request.
#include <QString>
#include <curl/curl.h>
#include <openssl/types.h>
#include <optional>

namespace qn::curl_library {

// The functions the client calls, by libcurl's names without the prefix.
struct Api {
    CURLcode (*global_init)(long flags) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...) = nullptr;
    CURLMcode (*multi_assign)(CURLM*, curl_socket_t, void*) = nullptr;
    CURLMcode (*multi_socket_action)(CURLM*, curl_socket_t, int, int*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    // OpenSSL's, from the TLS library libcurl brings along.
    void (*ssl_ctx_set1_cert_store)(SSL_CTX*, X509_STORE*) = nullptr;
};

// The library the product was built against.
inline constexpr const char* kLibraryName = "libcurl.so.4";

struct Loaded {
    std::optional<Api> api;
    QString error;  // why there is none
};

// Loads `library` and sets libcurl up (curl_global_init). Blocking; any thread, before any other
// call into libcurl.
Loaded load(const char* library);

// The library, loaded and set up by the first call (from any thread; later calls wait for it).
// Throws an HttpFailure that says why when it cannot be loaded, at every call.
const Api& api();

// Whether a call of api() has loaded the library. Until one has, a request first looks its host
// up, so a start whose hosts do not resolve (offline) never maps libcurl and the libraries under it.
bool loaded();

} // namespace qn::curl_library
