#pragma once
// The proxy a request takes according to the usual environment variables (http_proxy,
// https_proxy, all_proxy, no_proxy), read the way command-line tools on Linux read them.
#include <QProcessEnvironment>
#include <QUrl>
#include <optional>

namespace qn {

// nullopt: a direct connection. A proxy given without a scheme is an HTTP proxy.
std::optional<QUrl> proxyFromEnvironment(const QUrl& url,
                                         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// True when `host` is named by a no_proxy list ("*", host names with their subdomains, addresses
// and address ranges such as 10.0.0.0/8).
bool bypassesProxy(const QString& host, const QString& noProxy);

} // namespace qn
