#pragma once
// Hands a link to the desktop's browser. Only web links go by default; a caller that needs another
// scheme (mailto) names it explicitly.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace qn {

class UrlOpener {
public:
    // False when the URL is refused or opening failed.
    static bool open(const QString& url, const QStringList& extraSchemes = {});

    // The launcher (default: xdg-open with a fixed argument vector). The UI layer may set
    // QDesktopServices here; tests record the URL.
    using Launcher = std::function<bool(const QUrl&)>;
    static void setLauncher(Launcher launcher);
};

} // namespace qn
