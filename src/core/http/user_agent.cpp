/*
 * Builds the User-Agent text on the first request for it and keeps it in two places: a shared
 * future for callers that can wait, and a plain optional for those that cannot.
 */
#include "core/http/user_agent.h"

#include <QSysInfo>

namespace qn {

namespace {
std::optional<QString>& cachedText() {
    static std::optional<QString> text;
    return text;
}
} // namespace

QString UserAgentProvider::platformArch() {
    const QString cpu = QSysInfo::buildCpuArchitecture();
    // Architectures other than x86_64 keep the name Qt gives them.
    QString arch = cpu;
    if (cpu == QLatin1String("x86_64")) arch = QStringLiteral("amd64");
    else if (cpu == QLatin1String("arm64")) arch = QStringLiteral("arm64");
    return QStringLiteral("linux-") + arch;
}

SharedFuture<QString> UserAgentProvider::getUserAgent() {
    static Completer<QString> completer;
    if (!completer.isCompleted()) {
        QString version = QStringLiteral(QN_APP_VERSION);
        QString arch = platformArch();
        QString text = (arch.isEmpty() ? QStringLiteral("quorbixnet(unknown)/")
                                       : QStringLiteral("quorbixnet(") + arch + QStringLiteral(")/")) +
                       (version.isEmpty() ? QStringLiteral("unknown") : version);
        // Stored before the future completes, so code that the completion wakes already finds
        // cachedUserAgent set.
        cachedText() = text;
        completer.complete(text);
    }
    return completer.future();
}

std::optional<QString> UserAgentProvider::cachedUserAgent() { return cachedText(); }

} // namespace qn
