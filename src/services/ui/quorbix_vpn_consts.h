#pragma once
// Process-wide application constants and the URL shortcut of the shell. Only web links are handed
// to the desktop; a caller that needs another scheme names it explicitly.
#include "core/async/task.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace qn {

// Kind of the simple message dialog.
enum class DialogType { info, error };

class QuorbixVPNConsts {
public:
    // Application language in the billing portal's vocabulary: en, ja, zh_TW, cn, ru, ar, vi, fa, ko.
    static QString& lang() {
        static QString value = QStringLiteral("en");
        return value;
    }

    // The billing system's language name for a locale ("zh-TW" -> "chinese-tw"); a language outside
    // the catalogue's nine falls back to the application language appLang.
    static QString mapLocaleToWhmcsLanguage(const QLocale& locale, const QString& appLang);
    // The billing system's language name for an application language code or name; "english" for
    // anything unknown.
    static QString mapAppLanguageToWhmcsSlug(const QString& appLang);

    // Hands the URL to the desktop's browser. False when the URL is refused or opening failed.
    static bool openUrl(const QString& url, const QStringList& extraSchemes = {});

    // The launcher (default: xdg-open with a fixed argument vector). The UI layer may set
    // QDesktopServices here; tests record the URL.
    using Launcher = std::function<bool(const QUrl&)>;
    static void setLauncher(Launcher launcher);

    // The application-wide styled dialog with a single "OK" action; onOk runs after OK was pressed
    // while a window still hosts the dialog. Completes when the dialog is closed; without a dialog
    // host it completes at once.
    static Task<> showDialog(QString title, QString content, DialogType type, std::function<void()> onOk = {});
};

} // namespace qn
