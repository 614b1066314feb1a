#pragma once
// Opens web addresses in the user's browser, with a fall-back from an external application to the
// platform's default way and an outcome that tells the caller which notice to show.
#include "core/async/task.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <stdexcept>

namespace qn {

enum class LaunchUrlOutcome { success, browserUnavailable, launchFailed, cancelled };

// The platform refused in a way it could describe.
class PlatformFailure : public std::runtime_error {
public:
    explicit PlatformFailure(const QString& message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual Task<bool> canLaunch(QUrl url) = 0;
    // Each open answers whether it happened, or throws PlatformFailure.
    virtual Task<bool> launchExternal(QUrl url) = 0;
    virtual Task<bool> launchPlatformDefault(QUrl url) = 0;
};

// The desktop's browser (xdg-open, no shell), then Qt's URL handler. Only web addresses with a host
// can be opened: file, script and custom-scheme addresses are refused, whoever supplied them.
class DesktopUrlLauncher final : public UrlLauncher {
public:
    Task<bool> canLaunch(QUrl url) override;
    Task<bool> launchExternal(QUrl url) override;
    Task<bool> launchPlatformDefault(QUrl url) override;
};

// shouldLaunch is asked before every attempt to open (a closed page stops the launch).
Task<LaunchUrlOutcome> launchUrlWithFallback(UrlLauncher& launcher, QUrl url, std::function<bool()> shouldLaunch = {});

} // namespace qn
