#pragma once
// What the tunnel has to tell the user. The application words it in the user's language and puts it
// on the message line or in a dialog; the tunnel never shows anything itself.
#include "core/async/task.h"

#include <QString>
#include <QStringList>

namespace qn {

struct VpnNotice {
    enum class Kind {
        stopFailed,                 // the tunnel could not be stopped
        connectionIssue,            // the core recovered from a crash; text: its summary
        coreMessage,                // text: the core's own message
        connectionFailed,           // a start refused for its missing configuration
        previousStopSettling,       // a start refused while the previous stop settles
        ipv6OnlyUnderlay,           // the network has no IPv4 route the tunnel can use
        stageError,                 // text: the stage's error, made readable
        splitTunnelIssue,           // text: summary (may be empty), details, apps
        previousServerUnavailable,  // information: the connect switched to the automatic choice
        bundledRuleSetsInUse,       // information: the remote rule sets could not be had
        systemProxyNotSet,          // information: the desktop's proxy was left for the user to set; text: how
    };
    Kind kind = Kind::coreMessage;
    bool information = false;  // not an error
    qint64 durationMs = 4000;
    QString text;
    QString details;
    QStringList apps;
    // systemProxyNotSet: why ("unsupportedDesktop", "toolMissing", "notSet"), the desktop's name,
    // the missing program and the port to enter by hand.
    QString proxyReason;
    QString proxyDesktop;
    QString proxyTool;
    int proxyPort = 0;
};

class VpnNotices {
public:
    virtual ~VpnNotices() = default;
    virtual void vpnNotice(const VpnNotice& notice) = 0;
    // The tunnel is up: what the line said before is over.
    virtual void vpnNoticesResolved() = 0;
    // Proxy mode without the system proxy: the user enters the local proxy's address by hand.
    // Ends when the user closed the dialog (at once when no window can show it).
    virtual Task<> proxyNeedsManualConfiguration(int port) = 0;
};

} // namespace qn
