/*
 * Maps language choices to locales and applies them at run time. getLocal() turns a saved
 * selection into a start locale and sets the global portal language; LocaleController then changes
 * the formatting default, announces the new locale and awaits the navigation update. An empty
 * locale means that the device decides, with English used for formatting.
 */
#include "controllers/locale_controller.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "services/ui/quorbix_vpn_consts.h"

#include <QLocale>

#include <algorithm>

namespace qn {

namespace {
QString& formattingLocale() {
    static QString value = QStringLiteral("en");
    return value;
}

QString portalLangFromDevice(const std::optional<QString>& device) {
    // Example: "zh-Hant-TW" is cut to "zh" and gives "cn"; "JA_jp" gives "ja"; "pt-BR" is not in
    // the list and gives "en". Without a separator the whole string is taken.
    if (!device || device->isEmpty()) return "en";
    // The language is what comes before the first '-' or '_'. Plain string code: a pattern would
    // load the regular expression engine at every start.
    const auto separator = std::find_if(device->cbegin(), device->cend(), [](QChar c) { return c == u'-' || c == u'_'; });
    QString lang = device->left(separator - device->cbegin()).toLower();
    // Deprecated ISO codes replaced by their current ones.
    static const QHash<QString, QString> replaced{{"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
    lang = replaced.value(lang, lang);
    if (lang == "zh") return "cn";
    static const QStringList same{"ja", "ru", "ar", "vi", "fa", "ko"};
    return same.contains(lang) ? lang : "en";
}
} // namespace

QString getLocal(const std::optional<QString>& selection, const std::optional<QString>& deviceLocale) {
    // A reference to the global, so each branch below sets the portal language as well as
    // returning a locale. The two can differ: "cn" sets "cn" but returns "zh", and no selection on
    // a "ja_JP" device sets "ja" but returns an empty string.
    auto& lang = QuorbixVPNConsts::lang();
    if (!selection || *selection == "follow_the_system" || *selection == "Follow the system") {
        lang = portalLangFromDevice(deviceLocale);
        return {};
    }
    const QString& s = *selection;
    if (s == "zh_TW") {
        lang = "zh_TW";
        return "zh_TW";
    }
    if (s == "zh_CN" || s == "cn") {
        lang = "cn";
        return "zh";
    }
    static const QStringList direct{"ja", "en", "ru", "ar", "vi", "fa", "ko"};
    if (direct.contains(s)) {
        lang = s;
        return s;
    }
    // An unknown selection such as "de" gets the English portal language, while the empty result
    // leaves the interface locale to the device.
    lang = "en";
    return {};
}

QString LocaleController::defaultFormattingLocale() { return formattingLocale(); }

void LocaleController::setDefaultLocale(const QString& locale) {
    // The stored value is never empty, so QLocale is always built from a named locale.
    formattingLocale() = locale.isEmpty() ? QStringLiteral("en") : locale;
    QLocale::setDefault(QLocale(formattingLocale()));
}

// Applies the locale at once, without the progress flag or the navigation update that
// updateLocale() adds. The default is set before the signal, so slots already format with the new
// one.
void LocaleController::setCurrentLocale(const QString& locale) {
    if (locale == _currentLocale) return;
    _currentLocale = locale;
    setDefaultLocale(locale);
    emit currentLocaleChanged();
}

Task<> LocaleController::updateLocale(QString locale) {
    if (_updateInProgress) {
        log::info("[LocaleController] Locale update already in progress, ignoring");
        co_return;
    }
    log::info("[LocaleController] Updating locale from " + (_currentLocale.isEmpty() ? "null" : _currentLocale) +
              " to " + (locale.isEmpty() ? "null" : locale));
    if (locale == _currentLocale) co_return;
    // Stays set across the co_await below, which is where a second request can arrive and be
    // turned away.
    _updateInProgress = true;
    emit updateInProgressChanged();
    try {
        setDefaultLocale(locale);
        log::info("[LocaleController] Default locale set to " + formattingLocale());
        _currentLocale = locale;
        emit currentLocaleChanged();
        if (_navigationUpdate) co_await _navigationUpdate(locale);
        log::info("[LocaleController] Navigation locale updated");
    } catch (...) {
        log::info("[LocaleController] Error updating locale: " + describeException(std::current_exception()));
        // Lowered before the rethrow; if it stayed set, every later update would be ignored.
        _updateInProgress = false;
        emit updateInProgressChanged();
        throw;
    }
    _updateInProgress = false;
    emit updateInProgressChanged();
}

void LocaleController::requestLocale(const QString& locale) { spawn("LocaleController.updateLocale", updateLocale(locale)); }

} // namespace qn
