// The settings screen's four tabs with every section open, the rules tab with custom addresses and
// domain rules (long ones among them), and Arabic, mirrored.
#include "app/root_view.h"
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/settings/settings_controller.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QQuickWindow>

namespace qn::preview {
namespace {

SettingsController* showSettings(const PreviewContext& context, int tab, const std::function<void(SavedSettings&)>& edit) {
    ViewContext& views = ViewContext::instance();
    views.navigator()->resetTo(Navigator::Route::Settings);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* screen = context.window->findChild<SettingsController*>(QStringLiteral("settingsController"));
    if (!screen) return nullptr;
    SavedSettings& s = screen->settings();
    for (bool SavedSettings::*open : {&SavedSettings::dnsSectionExpanded, &SavedSettings::fakeIpSectionExpanded,
                                      &SavedSettings::leakPreventionSectionExpanded, &SavedSettings::hy2SectionExpanded,
                                      &SavedSettings::stackSectionExpanded, &SavedSettings::domainStrategySectionExpanded,
                                      &SavedSettings::blockDnsLeakExpanded})
        s.*open = true;
    s.dns1 = QStringLiteral("https://dns.google/dns-query");
    s.dns2 = QStringLiteral("223.5.5.5");
    if (edit) edit(s);
    screen->setCurrentTab(tab);
    screen->touched();
    // The opened sections fade in: the picture is taken once they are whole.
    QEventLoop settle;
    QTimer::singleShot(350, &settle, &QEventLoop::quit);
    settle.exec();
    return screen;
}

void rulesEdits(SavedSettings& s) {
    s.blockAds = true;
    s.enableGamingBypass = true;
    s.enableDomainRules = true;
    s.domainRules = {DomainRule(QStringLiteral("example.org"), DomainRuleAction::direct),
                     DomainRule(QStringLiteral("*.a-very-long-subdomain-name.of-an-example-service.example.com"), DomainRuleAction::proxy),
                     DomainRule(QStringLiteral("ads.example.net"), DomainRuleAction::block)};
}

void customEdits(SavedSettings& s) {
    rulesEdits(s);
    s.useCustomRules = true;
    s.customRuleUrls = {QStringLiteral("https://h.example/geosite/category-ads-all.srs"),
                        QStringLiteral("https://rules.example.org/some/very/long/path/to/a/rule-set/geolocation-!cn.srs")};
    s.customRuleActions = {CustomRuleAction::block, CustomRuleAction::proxy};
    s.customRuleInverses = {true, true};
}

void rest() {
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
    ViewContext::instance().navigator()->resetTo(Navigator::Route::Login);
}

PreviewState settingsState(const QString& name, int tab, std::function<void(SavedSettings&)> edit, QString expect) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("settings"),
        .expectVisible = std::move(expect),
        .show = [tab, edit](const PreviewContext& c) { showSettings(c, tab, edit); },
        .hide = rest,
    };
}

QList<PreviewState> settingsStates() {
    QList<PreviewState> list;
    list.append(settingsState(QStringLiteral("settings_tab0"), 0, {}, QStringLiteral("advancedCard")));
    list.append(settingsState(QStringLiteral("settings_tab1"), 1, rulesEdits, QStringLiteral("domainRulesCard")));
    list.append(settingsState(QStringLiteral("settings_tab1_custom"), 1, customEdits, QStringLiteral("rulesSourcesCard")));
    list.append(settingsState(QStringLiteral("settings_tab2"), 2, {}, QStringLiteral("settingsTabBar")));
    list.append(settingsState(QStringLiteral("settings_tab3"), 3, {}, QStringLiteral("settingsTabBar")));
    for (int tab : {0, 1}) {
        PreviewState arabic = settingsState(QStringLiteral("settings_tab%1_ar").arg(tab), tab, tab == 1 ? rulesEdits : std::function<void(SavedSettings&)>{},
                                            QStringLiteral("settingsTabBar"));
        arabic.show = [tab](const PreviewContext& c) {
            RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
            showSettings(c, tab, tab == 1 ? rulesEdits : std::function<void(SavedSettings&)>{});
        };
        list.append(arabic);
    }
    return list;
}

const Registrar registrar(settingsStates());

} // namespace
} // namespace qn::preview
