#pragma once
// Which web addresses the client opens outside itself: single-sign-on and payment links only over
// https, links inside server HTML only over http(s); both need a host.
#include <QString>
#include <QUrl>
#include <optional>

namespace qn {

class SsoLaunchUrlPolicy {
public:
    static std::optional<QUrl> launchableUri(const std::optional<QString>& text);
};

class ServerHtmlUrlPolicy {
public:
    static bool isAllowed(const QUrl& uri);
};

} // namespace qn
