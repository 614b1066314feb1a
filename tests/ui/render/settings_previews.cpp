// The settings screen's four tabs with every section open, the rules tab with custom addresses and
// domain rules (long ones among them), and Arabic, mirrored.
#include "app/account_model.h"
#include "app/root_view.h"
#include "app/view_context.h"
#include "app/view_dialogs.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "models/routing_mode.h"
#include "screens/settings/package_card_controller.h"
#include "screens/settings/settings_controller.h"
#include "services/account/app_state_service.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <algorithm>
#include <QEventLoop>
#include <QTimer>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Builds the list of settings pictures and hands it to a static registrar; the work on the window
// waits inside each state's show and hide functions. A show may first set the language or publish
// packages, then goes through showSettings, which signs the account in, opens the page, fills its
// settings, picks the tab and waits for the fade. It returns the controller, or null when the page
// isn't found, and states that go further (leave question, TV form, DNS dialog) continue from that
// pointer. The hide functions end in rest(), which puts back the shared account, language, route
// and package state.
SettingsController* showSettings(const PreviewContext& context, int tab, const std::function<void(SavedSettings&)>& edit) {
    ViewContext& views = ViewContext::instance();
    // Settings are a signed-in page: the window's rail stands beside them at desktop width.
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Settings);
    // Pages dropped with deleteLater() stay in the object tree until this event is delivered.
    // Flushing it here keeps the lookup by object name below from returning the controller of a
    // page that is on its way out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* screen = context.window->findChild<SettingsController*>(QStringLiteral("settingsController"));
    if (!screen) return nullptr;
    // This is a reference into the controller, so the assignments that follow change the screen's
    // own settings and not a copy.
    SavedSettings& s = screen->settings();
    // Walks pointers to bool members, so one loop opens the listed sections. A section added to
    // SavedSettings stays as it was in these pictures until its flag joins this list.
    for (bool SavedSettings::*open : {&SavedSettings::dnsSectionExpanded, &SavedSettings::fakeIpSectionExpanded,
                                      &SavedSettings::leakPreventionSectionExpanded, &SavedSettings::hy2SectionExpanded,
                                      &SavedSettings::stackSectionExpanded, &SavedSettings::domainStrategySectionExpanded,
                                      &SavedSettings::blockDnsLeakExpanded})
        s.*open = true;
    s.dns1 = QStringLiteral("https://dns.google/dns-query");
    s.dns2 = QStringLiteral("223.5.5.5");
    // Runs after the defaults above, so a state's edit may override them, for example close a
    // section or replace a resolver. States without an edit pass an empty function, and calling
    // that would throw, hence the test.
    if (edit) edit(s);
    screen->setCurrentTab(tab);
    // The fields were written directly, without a setter, so this call has to stay behind the last
    // of them.
    screen->touched();
    // The opened sections fade in: the picture is taken once they are whole.
    QEventLoop settle;
    // A nested event loop instead of a sleep: animations advance only while events are processed.
    // The calling show function is held here for about 350 ms, so whatever it does next meets an
    // opened page.
    QTimer::singleShot(350, &settle, &QEventLoop::quit);
    settle.exec();
    return screen;
}

// Scrolls the tab's page so that the named item sits near its top (the renders show one window).
void scrollTo(const PreviewContext& context, int tab, const QString& name) {
    // The page's name carries the tab number: tab 1 looks for settingsTabPage1. If the page, the
    // target or the content item is missing, the function returns and the scroll position stays as
    // it is.
    auto* page = context.window->findChild<QQuickItem*>(QStringLiteral("settingsTabPage%1").arg(tab));
    auto* target = context.window->findChild<QQuickItem*>(name);
    auto* content = page ? page->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!page || !target || !content) return;
    // How far the page can scroll. It is negative when the content is shorter than the page: 900
    // of content in a page of 1080 gives -180.
    const qreal room = page->property("contentHeight").toReal() - page->height();
    // Mapped into the content item, the position doesn't depend on how far the page is scrolled
    // already. The 16 leaves a small gap above the target.
    const qreal y = target->mapToItem(content, QPointF(0, 0)).y() - 16;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // doesn't allow. With 1400 of room, a target at 700 scrolls to 684 and one at 1800 stops at
    // 1400; with -180 of room the page stays at 0.
    page->setProperty("contentY", std::clamp(y, 0.0, std::max(room, 0.0)));
}

// The base for the other edits of the rules tab, which call it first and add their own part. Its
// domain rules use direct, proxy and block once each, and the wildcard one is long enough to test
// how a row copes with its text.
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
    // The addresses, actions and inverse flags are lists kept in step by position, two entries
    // each: the second address goes with proxy and true. A new address needs an entry in all
    // three.
    s.customRuleUrls = {QStringLiteral("https://h.example/geosite/category-ads-all.srs"),
                        QStringLiteral("https://rules.example.org/some/very/long/path/to/a/rule-set/geolocation-!cn.srs")};
    s.customRuleActions = {CustomRuleAction::block, CustomRuleAction::proxy};
    s.customRuleInverses = {true, true};
}

// Direct Priority in force, and Global mode with Direct Priority remembered (its note shows).
void directPriorityEdits(SavedSettings& s) {
    rulesEdits(s);
    RoutingModeResolver::selectMode(s, RoutingMode::directPriority);
}
void dormantEdits(SavedSettings& s) {
    rulesEdits(s);
    RoutingModeResolver::selectMode(s, RoutingMode::global);
    // Set by hand after selectMode(), so the flag is true whatever the mode change left in it.
    s.directPriorityDormant = true;
}

// Three packages, the first selected, one of them with a long name.
void publishPackages() {
    AppStateService* appState = ViewContext::instance().services().appState;
    if (!appState) return;
    QList<UserProductsResponse> list;
    for (const char* name : {"Gold 200 GB", "Trial 10 GB", "Family plan with a rather long name for four devices"}) {
        UserProductsResponse p;
        // Only the first four letters of the name enter the id, giving pkg-Gold, pkg-Tria and
        // pkg-Fami. Another name with one of these beginnings would repeat an id.
        p.uuid = QStringLiteral("pkg-") + QString::fromLatin1(name).left(4);
        p.name = QString::fromLatin1(name);
        // A shift by 30 multiplies by 1024³, so this is 200 GiB, or 214748364800 bytes. The LL
        // suffix matters, as the result doesn't fit in a 32-bit int. The packages share this
        // figure whatever their name says.
        p.transferEnable = 200LL << 30;
        p.d = 41LL << 30;
        p.dueDate = QStringLiteral("2027-03-21");
        list << p;
    }
    // The list goes out before the selection, and rest() clears them in the opposite order, so the
    // selected package is part of the published list at each step.
    appState->productsNotifier().setValue(list);
    appState->selectedProductNotifier.setValue(list.first());
}

// Clears packages and language even for states that never set them, so one function can serve as
// hide for the plain states and as the last step of the special ones.
void rest() {
    if (AppStateService* appState = ViewContext::instance().services().appState) {
        appState->selectedProductNotifier.setValue(std::nullopt);
        appState->productsNotifier().setValue({});
    }
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
    ViewContext::instance().navigator()->resetTo(Navigator::Route::Login);
    ViewContext::instance().account()->setStatus(AccountModel::Status::SignedOut);
}

// Gives a state with the common screen name and hide function. The tab and the edit are copied
// into the lambda because it runs long after this call has returned. Callers that need the
// controller afterwards assign their own show and keep the rest.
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
    list.append(settingsState(QStringLiteral("settings_tab1_direct_priority"), 1, directPriorityEdits, QStringLiteral("rulesDirectPriorityRow")));
    list.append(settingsState(QStringLiteral("settings_tab1_dp_global"), 1, dormantEdits, QStringLiteral("directPriorityRuleModeNote")));
    // Back with unsaved edits: the question, whose Discard is not the filled button (also mirrored).
    for (const char* locale : {"en", "ar"}) {
        const QString code = QString::fromLatin1(locale);
        PreviewState leave = settingsState(QStringLiteral("settings_unsaved_leave") + (code == "en" ? QString() : QStringLiteral("_ar")), 0,
                                           {}, QStringLiteral("premiumDialog"));
        // Replaces the show made by settingsState(), since the question appears only after further
        // calls on the controller. The language is set first, so the page and the dialog are both
        // built in it.
        leave.show = [code](const PreviewContext& c) {
            RootView::instance()->localeController()->setCurrentLocale(code);
            if (SettingsController* screen = showSettings(c, 0, {})) {
                // Has to come before back(): the question is about unsaved edits, and nothing in
                // showSettings() calls markDirty().
                screen->markDirty();
                screen->back();
                QCoreApplication::processEvents();
            }
        };
        // Closes dialogs until none is open, then leaves the page, so that no question remains
        // over the next picture.
        leave.hide = [] {
            while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
            rest();
        };
        list.append(leave);
    }
    PreviewState picker = settingsState(QStringLiteral("settings_tab0_picker"), 0, {}, QStringLiteral("packagePicker"));
    picker.show = [](const PreviewContext& c) {
        // Published before the page opens, so the package card has its data by the time its picker
        // is opened below.
        publishPackages();
        showSettings(c, 0, {});
        if (auto* card = c.window->findChild<PackageCardController*>(QStringLiteral("packageCardController"))) card->openPicker();
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    };
    list.append(picker);
    list.append(settingsState(QStringLiteral("settings_tab2"), 2, {}, QStringLiteral("settingsTabBar")));
    list.append(settingsState(QStringLiteral("settings_tab3"), 3, {}, QStringLiteral("settingsTabBar")));
    for (int tab : {0, 1, 2}) {
        // The empty function is spelled out because a conditional expression can't take bare
        // braces as an operand. The show below chooses its edit by the same test, so a change to
        // one belongs in the other.
        PreviewState arabic = settingsState(QStringLiteral("settings_tab%1_ar").arg(tab), tab, tab == 1 ? dormantEdits : std::function<void(SavedSettings&)>{},
                                            QStringLiteral("settingsTabBar"));
        arabic.show = [tab](const PreviewContext& c) {
            RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
            if (tab == 0) publishPackages();
            showSettings(c, tab, tab == 1 ? dormantEdits : std::function<void(SavedSettings&)>{});
        };
        list.append(arabic);
    }
    // A TV screen: the drop-downs and the advanced card's text fields in their remote-control form.
    const QSize tvSize{1920, 1080};
    // Tab 0 scrolled to the Hysteria2 blocks, tab 1 to the custom addresses and the domain rules.
    const auto tvScroll = [](int tab) { return tab == 0 ? QStringLiteral("hy2SectionExpandedHeader") : tab == 1 ? QStringLiteral("customRulesSection") : QString(); };
    // Yields six states: tabs 0 to 3 in English, and tabs 0 and 1 again in Arabic, such as
    // settings_tv_tab1 and settings_tv_tab1_ar.
    for (int tab : {0, 1, 2, 3}) {
        for (const char* locale : {"en", "ar"}) {
            const QString code = QString::fromLatin1(locale);
            if (code == "ar" && tab > 1) continue;
            const QString name = QStringLiteral("settings_tv_tab%1").arg(tab) + (code == "en" ? QString() : QStringLiteral("_ar"));
            const auto edit = tab == 1 ? std::function<void(SavedSettings&)>(customEdits) : std::function<void(SavedSettings&)>{};
            PreviewState tv = settingsState(name, tab, edit, tab == 0 ? QStringLiteral("hopIntervalTvField") : QStringLiteral("settingsTabBar"));
            tv.sizes = {tvSize};
            if (code == "ar") tv.themes = {Theme::dark};
            tv.show = [tab, edit, code, tvScroll](const PreviewContext& c) {
                RootView::instance()->localeController()->setCurrentLocale(code);
                if (tab == 0) publishPackages();
                // Wraps the state's edit so that the speed mode is set on each tab, and before the
                // edit, which could still change it. The TV form is switched on only once the page
                // exists.
                if (SettingsController* screen = showSettings(c, tab, [edit](SavedSettings& s) {
                        s.hy2SpeedMode = QStringLiteral("custom");
                        if (edit) edit(s);
                    }))
                    screen->setTvOverride(true);
                // The wait in showSettings() was over before the TV form came on, so the changed
                // layout gets its own.
                QEventLoop settle;
                QTimer::singleShot(100, &settle, &QEventLoop::quit);
                settle.exec();
                // Comes last because scrollTo() measures positions, which the TV form may move.
                // Tabs 2 and 3 have no target and stay at the top.
                if (const QString to = tvScroll(tab); !to.isEmpty()) scrollTo(c, tab, to);
            };
            list.append(tv);
        }
    }
    // The DNS dialog after a failed Save: a typed tunnel resolver and a URL as the direct one; on a
    // TV the typed address is the first option and the reasons are summed up.
    for (const bool onTv : {false, true}) {
        // Yields three states: the ordinary form in English, and the TV form in English and
        // Arabic.
        for (const char* locale : {"en", "ar"}) {
            const QString code = QString::fromLatin1(locale);
            if (code == "ar" && !onTv) continue;
            PreviewState dns = settingsState(QStringLiteral("settings_dns_dialog") + (onTv ? QStringLiteral("_tv") : QString()) +
                                                 (code == "en" ? QString() : QStringLiteral("_ar")),
                                             0, {}, QStringLiteral("dns1Field"));
            if (onTv) dns.sizes = {tvSize};
            if (code == "ar") dns.themes = {Theme::dark};
            dns.show = [onTv, code](const PreviewContext& c) {
                RootView::instance()->localeController()->setCurrentLocale(code);
                SettingsController* screen = showSettings(c, 0, {});
                if (!screen) return;
                // Called for both values, so the ordinary picture doesn't depend on how the
                // machine running it would be classified.
                screen->setTvOverride(onTv);
                QObject* dialog = c.window->findChild<QObject*>(QStringLiteral("dnsDialog"));
                QObject* dns = c.window->findChild<QObject*>(QStringLiteral("dnsDialogController"));
                if (!dialog || !dns) return;
                // The method is looked up by name and argument types at run time, so a rename or a
                // changed signature isn't caught by the compiler. Both arguments are wrapped in
                // QVariant, the type of untyped QML function parameters.
                QMetaObject::invokeMethod(dialog, "openWith", Q_ARG(QVariant, QStringLiteral("192.0.2.53")),
                                          Q_ARG(QVariant, QStringLiteral("https://d.example/dns-query")));
                // Follows openWith(), so the check runs on the addresses just put in and the
                // reasons are there to be drawn.
                QMetaObject::invokeMethod(dns, "validate");
                QEventLoop settle;
                QTimer::singleShot(300, &settle, &QEventLoop::quit);
                settle.exec();
            };
            list.append(dns);
        }
    }
    return list;
}

// Runs during static initialisation, when there may be no application object yet. settingsStates()
// must therefore only describe states; calls to the window, the view context or the locale
// controller belong inside show and hide.
const Registrar registrar(settingsStates());

} // namespace
} // namespace qn::preview
