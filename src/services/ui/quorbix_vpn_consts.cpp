#include "services/ui/quorbix_vpn_consts.h"

#include <QHash>

#include "core/log/log.h"
#include "services/ui/dialog_service.h"

#include <QProcess>

namespace qn {

namespace {
QuorbixVPNConsts::Launcher& launcherSlot() {
    static QuorbixVPNConsts::Launcher launcher;
    return launcher;
}
bool defaultLaunch(const QUrl& url) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}
} // namespace

void QuorbixVPNConsts::setLauncher(Launcher launcher) { launcherSlot() = std::move(launcher); }

bool QuorbixVPNConsts::openUrl(const QString& url, const QStringList& extraSchemes) {
    try {
        const QUrl parsed(url.trimmed(), QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
        if (!parsed.isValid() || (web && parsed.host().isEmpty()) ||
            (!web && !extraSchemes.contains(scheme, Qt::CaseInsensitive))) {
            log::warn(QStringLiteral("Error opening URL: refused URL with scheme '") + scheme + QLatin1Char('\''));
            return false;
        }
        auto& launcher = launcherSlot();
        const bool ok = launcher ? launcher(parsed) : defaultLaunch(parsed);
        if (!ok) {
            log::warn(QStringLiteral("Error opening URL: no application accepted it"));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Error opening URL: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

Task<> QuorbixVPNConsts::showDialog(QString title, QString content, DialogType type, std::function<void()> onOk) {
    DialogService* dialogs = DialogService::current();
    if (!dialogs) co_return;
    PremiumDialogRequest request;
    request.title = title;
    request.message = content;
    request.type = type == DialogType::error ? PremiumDialogType::error : PremiumDialogType::info;
    PremiumDialogAction ok;
    ok.label = QStringLiteral("OK");
    ok.isPrimary = true;
    ok.isDangerous = false;
    ok.oneShot = true;
    ok.value = 1;
    request.actions = {ok};
    const std::optional<int> closedWith = co_await dialogs->showCustom(request);
    // A window that went away in the meantime gets no callback.
    if (closedWith == 1 && onOk && dialogs->hasContext()) onOk();
}

QString QuorbixVPNConsts::mapLocaleToWhmcsLanguage(const QLocale& locale, const QString& appLang) {
    // QLocale already canonicalises deprecated codes ("iw" -> "he").
    const QString language = QLocale::languageToCode(locale.language()).toLower();
    const QString country = QLocale::territoryToCode(locale.territory()).toUpper();
    if (language == QLatin1String("zh")) return country == QLatin1String("TW") ? QStringLiteral("chinese-tw") : QStringLiteral("chinese");
    static const QHash<QString, QString> names{{QStringLiteral("ja"), QStringLiteral("japanese")},
                                               {QStringLiteral("ru"), QStringLiteral("russian")},
                                               {QStringLiteral("ar"), QStringLiteral("arabic")},
                                               {QStringLiteral("vi"), QStringLiteral("vietnamese")},
                                               {QStringLiteral("fa"), QStringLiteral("persian")},
                                               {QStringLiteral("ko"), QStringLiteral("korean")},
                                               {QStringLiteral("en"), QStringLiteral("english")}};
    return names.value(language, mapAppLanguageToWhmcsSlug(appLang));
}

QString QuorbixVPNConsts::mapAppLanguageToWhmcsSlug(const QString& appLang) {
    static const QHash<QString, QString> slugs = [] {
        QHash<QString, QString> m;
        const std::pair<const char*, const char*> table[] = {
            {"english", "english"},   {"en", "english"},        {"cn", "chinese"},        {"zh", "chinese"},
            {"zh_cn", "chinese"},     {"zh-hans", "chinese"},   {"chinese", "chinese"},   {"zh_tw", "chinese-tw"},
            {"zh-hant", "chinese-tw"}, {"chinese-tw", "chinese-tw"}, {"ja", "japanese"},   {"japanese", "japanese"},
            {"ru", "russian"},        {"russian", "russian"},   {"ar", "arabic"},         {"arabic", "arabic"},
            {"vi", "vietnamese"},     {"vietnamese", "vietnamese"}, {"fa", "persian"},    {"persian", "persian"},
            {"farsi", "persian"},     {"ko", "korean"},         {"korean", "korean"},
        };
        for (const auto& [k, slug] : table) m.insert(QString::fromLatin1(k), QString::fromLatin1(slug));
        return m;
    }();
    return slugs.value(appLang.toLower(), QStringLiteral("english"));
}

} // namespace qn
