// The signed-in home screen in the states its models take: at rest, connecting (with the retry
// mask), connected, a failed connect with its "Error" dialog, long texts, the main card's
// fallback, and Arabic.
#include "app/l10n_qml.h"
#include "app/view_context.h"
#include "app_localizations.h"
#include "app/view_dialogs.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "support/frames.h"
#include "screens/home/home_controller.h"
#include "models/routing_mode.h"
#include "services/account/app_state_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// The shown page's controller; a replaced page may still wait for its deferred deletion.
HomeController* homeController(const PreviewContext& context) {
    // Asking for DeferredDelete events with a null receiver runs the pending deletions of all
    // objects at once. Without it, findChild could return the controller of the page just
    // replaced, which carries the same object name. Call this after the route has changed; it
    // returns null when no home page is up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return context.window->findChild<HomeController*>(QStringLiteral("homeController"));
}

// A node of the first package, as the server list offers it.
NewSystemProduct goldNode(const QString& name, const QString& country, int n) {
    NewSystemProduct node;
    node.name = name;
    // The number ends up only in the address, so 3 gives "gold3.example.test". Nodes that share a
    // country stay distinct through their name and address.
    node.address = QStringLiteral("gold%1.example.test").arg(n);
    node.port = 443;
    node.protocolType = NewProtocolType::vless;
    node.country = country;
    return node;
}

// Two packages: one well used, one nearly used up and expiring soon.
QList<UserProductsResponse> twoPackages() {
    UserProductsResponse gold;
    gold.uuid = QStringLiteral("pkg-gold");
    gold.name = QStringLiteral("Gold 200 GB");
    // A shift by 30 multiplies by 1,073,741,824, so this is 200 × 2^30 = 214,748,364,800 bytes.
    // The LL suffix is needed because the result does not fit in 32 bits.
    gold.transferEnable = 200LL << 30;
    gold.u = 3LL << 30;
    gold.d = 41LL << 30;
    gold.dueDate = QStringLiteral("2027-03-21");
    // The names matter beyond display: selectionNamed looks a node up here by its exact name, so
    // "Tokyo 1" in the states below resolves to the first entry.
    gold.newSystem = QList<NewSystemProduct>{goldNode(QStringLiteral("Tokyo 1"), QStringLiteral("jp"), 1), goldNode(QStringLiteral("Osaka 2"), QStringLiteral("jp"), 2),
                      goldNode(QStringLiteral("Singapore 1"), QStringLiteral("sg"), 3)};
    UserProductsResponse trial;
    trial.uuid = QStringLiteral("pkg-trial");
    trial.name = QStringLiteral("Trial 10 GB");
    trial.transferEnable = 10LL << 30;
    trial.d = 9LL << 30;
    trial.dueDate = QStringLiteral("2026-12-20");
    // The order is relied on: showHome and the states that build their own readings take first()
    // as the selected package, so Gold has to stay in front, and the list must not be empty.
    return {gold, trial};
}

// The selection the application state holds for a node's name: the package's automatic node for
// "Automatic", a node of the package by its name (or one named so), nothing for no name.
std::optional<NodeService::SelectedNode> selectionNamed(const QString& node, const UserProductsResponse& package) {
    // An empty name means that nothing is selected; showHome passes the same emptiness on to the
    // connection model as a false first argument of setNode.
    if (node.isEmpty()) return std::nullopt;
    // The match is exact. A longer text that merely starts with "Automatic", such as the one in
    // home_long, does not stop here and ends up as a made-up node at the bottom.
    if (node == QLatin1String("Automatic")) return NodeService::SelectedNode(AutoNode::overAllOfProduct(package));
    // value_or returns a temporary list, which the range-for keeps alive until the loop ends. A
    // package without a node list gives an empty loop and falls through to the made-up node.
    for (const NewSystemProduct& n : package.newSystem.value_or(QList<NewSystemProduct>{}))
        if (n.name == node) return NodeService::SelectedNode(ProductNode(n));
    // An unknown name still becomes a selection: a Japanese node under that name with the number
    // 9, hence the address "gold9.example.test", clear of the numbers 1 to 3 used by the package's
    // own nodes.
    return NodeService::SelectedNode(ProductNode(goldNode(node, QStringLiteral("jp"), 9)));
}

// The home page over a signed-in account with a chosen node, the connection in `state`. The
// packages and the selection are published as the account's restoration publishes them, so the
// selected-server tile shows the node as it does in use.
HomeController* showHome(const PreviewContext& context, VpnConnectionState state, const QString& node, bool mainCardFailed = false) {
    ViewContext& views = ViewContext::instance();
    const QList<UserProductsResponse> published = twoPackages();
    // The service may be absent. The page is then still shown from the account, connection and
    // navigator models, but without a published package or selection.
    if (AppStateService* appState = views.services().appState) {
        // Published from the outside in: the signed-in user, then the packages, then the package
        // chosen among them, then the node chosen within that package. rest() clears them in the
        // opposite order.
        appState->userStateNotifier.setValue(UserState::loginNormal);
        appState->productsNotifier().setValue(published);
        appState->selectedProductNotifier.setValue(published.first());
        appState->selectedNodeNotifier.setValue(selectionNamed(node, published.first()));
    }
    // The models are filled before the route changes, so the page that resetTo brings up meets its
    // final state at once instead of passing through a signed-out or disconnected one.
    views.account()->setStatus(AccountModel::Status::Active);
    views.connection()->setNode(!node.isEmpty(), node);
    views.connection()->setVpnState(state);
    views.navigator()->resetTo(Navigator::Route::Home);
    // Looked up only after resetTo, since the controller belongs to the page. The result can be
    // null, which is why callers that go on to use it test it first.
    HomeController* home = homeController(context);
    if (home) {
        const QList<UserProductsResponse> packages = twoPackages();
        home->showReadings({state == VpnConnectionState::connected ? QStringLiteral("203.0.113.42") : QStringLiteral("198.51.100.23"),
                            state == VpnConnectionState::connected, packages, packages.first(), false, std::nullopt, std::nullopt,
                            mainCardFailed});
    }
    return home;
}

// The drawer of the phone frame, opened.
void openDrawer(const PreviewContext& context) {
    // The page is known here only as a QObject, so its function is called by name through the
    // meta-object system; renaming it in QML would not break the build. Without a home page
    // nothing happens, so showHome has to run first.
    if (QObject* page = context.window->findChild<QObject*>(QStringLiteral("homePage")))
        QMetaObject::invokeMethod(page, "openDrawerNow");
}

// Back to the models' resting state for the next render.
void rest() {
    while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
    ViewContext& views = ViewContext::instance();
    views.connection()->setVpnState(VpnConnectionState::disconnected);
    if (AppStateService* appState = views.services().appState) {
        // The node goes before its package and the package before the list, so no selection is
        // left pointing at something already withdrawn.
        appState->selectedNodeNotifier.setValue(std::nullopt);
        appState->selectedProductNotifier.setValue(std::nullopt);
        appState->productsNotifier().setValue({});
        appState->userStateNotifier.setValue(UserState::notLogin);
    }
    views.connection()->setNode(false, QString());
    views.account()->setStatus(AccountModel::Status::SignedOut);
    // The route changes last, after the models are back at rest. This replaces the home page,
    // whose controller may linger until the deferred deletions are run, as homeController() does
    // on the next show.
    views.navigator()->resetTo(Navigator::Route::Login);
}

// `expect` names the object that has to be visible in the picture; a state about a dialog, banner
// or sheet passes that object's name instead of the page's. Every state gets rest() as its
// cleanup, and one that needs more replaces `hide` and must then call rest() itself.
PreviewState homeState(const QString& name, std::function<void(const PreviewContext&)> show, QString expect = QStringLiteral("homePage")) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("home"),
        .expectVisible = std::move(expect),
        .show = std::move(show),
        .hide = rest,
    };
}

const QString kLongError = QStringLiteral(
    "Could not connect to the selected server after three attempts. Check your network connection, try another "
    "server from the list, or switch between TUN and proxy mode in the settings, then try again.");

// This runs while static objects are being initialised, through the registrar at the end, when no
// window or model can be counted on. Only names, sizes and themes are settled here; whatever
// touches the application belongs inside the `show` and `hide` functions.
QList<PreviewState> homeStates() {
    QList<PreviewState> list;
    // One column on a phone and a tablet, two from the narrowest desktop window on.
    PreviewState plain = homeState(QStringLiteral("home"), [](const PreviewContext& c) {
        showHome(c, VpnConnectionState::disconnected, QStringLiteral("Tokyo 1"));
    });
    // Adjusted before the append, because the list stores a copy and later changes to the local
    // variable would not reach it. The same holds for the other states that set sizes, themes or
    // `hide`.
    plain.sizes = {kPhone, kLaptop, kDesktop, kWide};
    list.append(plain);
    list.append(homeState(QStringLiteral("home_connecting"), [](const PreviewContext& c) {
        // The connection model already says connecting through showHome; the controller's own
        // connecting state is set on top of it.
        if (HomeController* home = showHome(c, VpnConnectionState::connecting, QStringLiteral("Tokyo 1"))) home->setConnectingState(true);
    }));
    list.append(homeState(QStringLiteral("home_connected"), [](const PreviewContext& c) {
        showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"));
    }));
    list.append(homeState(
        QStringLiteral("home_error"),
        [](const PreviewContext& c) {
            // The dialog is opened after the page is in place, and the expected object is the
            // dialog rather than the page. rest() dismisses open dialogs in a loop, so it does not
            // leak into the next state.
            if (HomeController* home = showHome(c, VpnConnectionState::genericError, QStringLiteral("Tokyo 1")))
                home->showError(QStringLiteral("Connection failed: the server did not answer."));
        },
        QStringLiteral("premiumDialog")));
    // The empty name leaves the screen with no selected node, and the last argument marks the main
    // card as failed. Both go through showHome, so no second set of readings is needed.
    list.append(homeState(
        QStringLiteral("home_main_card_fallback"),
        [](const PreviewContext& c) { showHome(c, VpnConnectionState::disconnected, QString(), true); },
        QStringLiteral("mainCardFallback")));
    // Two long texts in one picture: the node's name on the page and the error in the dialog above
    // it. The name matches no node of the package, so selectionNamed makes one up to carry it.
    list.append(homeState(
        QStringLiteral("home_long"),
        [](const PreviewContext& c) {
            if (HomeController* home = showHome(c, VpnConnectionState::disconnected,
                                                QStringLiteral("Automatic — fastest of 48 servers in 12 countries")))
                home->showError(kLongError);
        },
        QStringLiteral("premiumDialog")));
    // The Direct Priority suggestion on a connected server (card and the dot on its choice), and
    // the package picker over two packages.
    list.append(homeState(
        QStringLiteral("home_direct_priority"),
        [](const PreviewContext& c) {
            // showHome has already given the page plain readings; the second showReadings below
            // replaces them with a set that carries the prompt. The other states with special
            // readings work in the same two steps.
            if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"))) {
                DirectPriorityPromptState prompt;
                prompt.dismissKey = QStringLiteral("map:n-7");
                prompt.suppressed = false;
                prompt.offersGlobalMute = true;
                prompt.attention = true;
                const QList<UserProductsResponse> packages = twoPackages();
                home->showReadings({QStringLiteral("203.0.113.42"), true, packages, packages.first(), true, prompt, std::nullopt});
            }
        },
        QStringLiteral("directPriorityCard")));
    list.append(homeState(
        QStringLiteral("home_proxy_chain"),
        [](const PreviewContext& c) {
            if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"))) {
                ProxyChainRuntimeSnapshot chain;
                // An applied chain carries its exit and protocol for the banner to show; the
                // skipped state further down sets the disposition alone.
                chain.disposition = ProxyChainDisposition::applied;
                chain.exit = QStringLiteral("exit.example.net:1080");
                chain.proto = QStringLiteral("socks");
                const QList<UserProductsResponse> packages = twoPackages();
                home->showReadings({QStringLiteral("203.0.113.42"), true, packages, packages.first(), false, std::nullopt, chain});
            }
        },
        QStringLiteral("proxyChainActiveBanner")));
    list.append(homeState(
        QStringLiteral("home_proxy_chain_skipped"),
        [](const PreviewContext& c) {
            // This is the state that passes the exact name "Automatic", so the published selection
            // is the package's automatic node instead of a named one.
            if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Automatic"))) {
                ProxyChainRuntimeSnapshot chain;
                chain.disposition = ProxyChainDisposition::ignored;
                const QList<UserProductsResponse> packages = twoPackages();
                home->showReadings({QStringLiteral("203.0.113.42"), true, packages, packages.first(), false, std::nullopt, chain});
            }
        },
        QStringLiteral("proxyChainSkippedBanner")));
    // The mode selector locked by the operator: greyed, with its caption under the Direct Priority row.
    PreviewState locked = homeState(
        QStringLiteral("home_mode_locked"),
        [](const PreviewContext& c) {
            if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"))) {
                const QList<UserProductsResponse> packages = twoPackages();
                // Built as a named object rather than passed as a braced list, so that the rarer
                // fields can be set by name. Those not listed, such as cooldown and pendingMode,
                // keep their defaults.
                HomeController::Readings r{QStringLiteral("203.0.113.42"), true, packages, packages.first(), true, std::nullopt, std::nullopt};
                // The caption is fetched when the state is shown, not when it is registered, so it
                // comes from the catalogue as it stands at that moment.
                r.lockCaption = appLocalizationsQml()->catalogue().managedByAdminReason(QStringLiteral("Company network policy"));
                home->showReadings(std::move(r));
            }
        },
        QStringLiteral("modeLockCaption"));
    list.append(locked);
    // The lock arriving while a change waits: the greyed controls over the waiting notice.
    list.append(homeState(
        QStringLiteral("home_mode_locked_queued"),
        [](const PreviewContext& c) {
            if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"))) {
                const QList<UserProductsResponse> packages = twoPackages();
                HomeController::Readings r{QStringLiteral("203.0.113.42"), true, packages, packages.first(), true, std::nullopt, std::nullopt};
                r.lockCaption = appLocalizationsQml()->catalogue().managedByAdmin();
                // Both fields are set together: the caption locks the controls while the pending
                // mode keeps the notice up. The expected object is the notice, since the caption
                // has a state of its own above.
                r.pendingMode = HomeController::RoutingChoice::Rule;
                home->showReadings(std::move(r));
            }
        },
        QStringLiteral("modeQueued")));
    // A change to global mode waiting behind the one in flight: the translucent highlight under
    // its label, the running line and the notice, in a left-to-right and a right-to-left language.
    for (const char* locale : {"en", "ar"}) {
        // English keeps the bare name and Arabic gets a suffix, giving home_mode_queued and
        // home_mode_queued_ar, so the two passes do not collide. The later language loops name
        // their states in the same way.
        const QString suffix = QString::fromLatin1(locale) == QLatin1String("en") ? QString() : QStringLiteral("_ar");
        PreviewState queued = homeState(
            QStringLiteral("home_mode_queued") + suffix,
            [locale](const PreviewContext& c) {
                // Set for English too, so the picture does not depend on the language a previous
                // state left behind. The captured pointer refers to a string literal, which stays
                // valid long after this loop has ended.
                RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(locale));
                if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"))) {
                    const QList<UserProductsResponse> packages = twoPackages();
                    HomeController::Readings r{QStringLiteral("203.0.113.42"), true, packages, packages.first(), true, std::nullopt, std::nullopt};
                    r.pendingMode = HomeController::RoutingChoice::Global;
                    home->showReadings(std::move(r));
                }
            },
            QStringLiteral("modeQueued"));
        list.append(queued);
    }
    // The connect button in each of its looks, in English and Arabic: idle, connecting (shrunk,
    // veiled, its sheen turning), connected (red) and disabled by the connect cooldown (veiled,
    // its bar draining); and the mode selector's highlight on its way to the tapped mode.
    for (const char* locale : {"en", "ar"}) {
        const QString suffix = QString::fromLatin1(locale) == QLatin1String("en") ? QString() : QStringLiteral("_ar");
        // Captures the literal's pointer by value, so copies of this helper can live on inside the
        // `show` functions after the loop has moved to the next language.
        const auto inLocale = [locale] { RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(locale)); };
        struct Look {
            const char* name;
            VpnConnectionState state;
            std::optional<double> cooldown;
        };
        // Idle and disabled share the disconnected state and differ only in the cooldown, 1.2
        // against none. Four looks in two languages make eight states, from home_button_idle to
        // home_button_disabled_ar.
        for (const Look& look : {Look{"idle", VpnConnectionState::disconnected, std::nullopt},
                                 Look{"connecting", VpnConnectionState::connecting, std::nullopt},
                                 Look{"connected", VpnConnectionState::connected, std::nullopt},
                                 Look{"disabled", VpnConnectionState::disconnected, 1.2}}) {
            // `look` is captured by value although the loop variable is a reference: the braced
            // list it refers to is gone by the time the state is shown.
            PreviewState button = homeState(
                QStringLiteral("home_button_") + QString::fromLatin1(look.name) + suffix,
                [inLocale, look](const PreviewContext& c) {
                    inLocale();
                    if (HomeController* home = showHome(c, look.state, QStringLiteral("Tokyo 1"))) {
                        const QList<UserProductsResponse> packages = twoPackages();
                        // The same rule as in showHome: only the connected look gets the connected
                        // address and a true flag, so connecting, idle and disabled share the
                        // other pair.
                        HomeController::Readings r{look.state == VpnConnectionState::connected ? QStringLiteral("203.0.113.42")
                                                                                               : QStringLiteral("198.51.100.23"),
                                                   look.state == VpnConnectionState::connected, packages, packages.first(), true,
                                                   std::nullopt, std::nullopt};
                        r.cooldown = look.cooldown;
                        home->showReadings(std::move(r));
                    }
                },
                QStringLiteral("connectButton"));
            list.append(button);
        }
        // Drawn halfway through the highlight's slide from rule to global mode (its glow follows
        // it): the test build's slide is stretched for this picture and the picture waits for the
        // highlight itself to be halfway.
        PreviewState sliding = homeState(
            QStringLiteral("home_mode_sliding") + suffix,
            [inLocale](const PreviewContext& c) {
                inLocale();
                // Put in place before showHome brings up the page, and removed again in this
                // state's own `hide`, so the stretched slide stays confined to this picture.
                qputenv("QN_TEST_MODE_SLIDE_MS", "4000");
                if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"))) {
                    const QList<UserProductsResponse> packages = twoPackages();
                    HomeController::Readings r{QStringLiteral("203.0.113.42"), true, packages, packages.first(), true, std::nullopt, std::nullopt};
                    // Passed as a copy because `r` is used again below. The first readings carry
                    // no pending mode, and the frames waited for let the highlight be drawn at its
                    // starting place; otherwise there would be no slide to catch.
                    home->showReadings(r);
                    qn::test::waitForFrames(c.window, 2, 2000);
                    r.pendingMode = HomeController::RoutingChoice::Global;
                    home->showReadings(std::move(r));
                    QObject* highlight = c.window->findChild<QObject*>(QStringLiteral("modeHighlight"));
                    QElapsedTimer waited;
                    waited.start();
                    // Ends when the highlight reports at least half of its way, or after 5000 ms,
                    // which is longer than the 4000 set above, so a slide that never starts cannot
                    // hang the run. If the highlight was not found, the loop is not entered.
                    while (highlight && highlight->property("slide").toReal() < 0.5 && waited.elapsed() < 5000)
                        qn::test::waitForFrames(c.window, 1, 1000);
                }
            },
            QStringLiteral("modeHighlight"));
        // Tells the registry that the picture is meant to be taken during a movement; no other
        // state in this list sets it.
        sliding.inMotion = true;
        // Replaces the cleanup that homeState put in, so rest() has to be called here explicitly,
        // or the connection, selection and route would carry over into the next state.
        sliding.hide = [] {
            qunsetenv("QN_TEST_MODE_SLIDE_MS");
            rest();
        };
        list.append(sliding);
        // Locked by the operator, mirrored too.
        PreviewState lockedCaption = homeState(
            QStringLiteral("home_mode_locked") + suffix + QStringLiteral("_caption"),
            [inLocale](const PreviewContext& c) {
                // The language has to change before the caption is read from the catalogue below;
                // in the other order the Arabic picture would carry a caption in the previous
                // language.
                inLocale();
                if (HomeController* home = showHome(c, VpnConnectionState::disconnected, QStringLiteral("Tokyo 1"))) {
                    const QList<UserProductsResponse> packages = twoPackages();
                    HomeController::Readings r{QStringLiteral("198.51.100.23"), false, packages, packages.first(), true, std::nullopt, std::nullopt};
                    r.lockCaption = appLocalizationsQml()->catalogue().managedByAdmin();
                    home->showReadings(std::move(r));
                }
            },
            QStringLiteral("modeLockCaption"));
        // The suffix sits in the middle of the name, giving home_mode_locked_caption and
        // home_mode_locked_ar_caption, so neither clashes with home_mode_locked above.
        list.append(lockedCaption);
    }
    PreviewState picker = homeState(
        QStringLiteral("home_picker"),
        [](const PreviewContext& c) {
            // The picker is opened through the controller's own tap on the first usage row, with
            // both packages already in the readings.
            if (HomeController* home = showHome(c, VpnConnectionState::disconnected, QStringLiteral("Tokyo 1"))) home->tapUsageRow(0);
        },
        QStringLiteral("packagePicker"));
    list.append(picker);
    // Direct Priority in force: the pill under its variant, the amber frame of its description
    // with the information icon at the frame's end, in a left-to-right and a right-to-left language.
    for (const char* locale : {"en", "ar"}) {
        const QString suffix = QString::fromLatin1(locale) == QLatin1String("en") ? QString() : QStringLiteral("_ar");
        // Carries the settings from `show` to `hide`. Both functions are copied along with the
        // state, so they share one slot by pointer; a plain captured value would leave `hide` with
        // its own, never filled copy. Each language gets a separate slot.
        auto before = std::make_shared<std::optional<SavedSettings>>();
        PreviewState directOn = homeState(
            QStringLiteral("home_dp_on") + suffix,
            [locale, before](const PreviewContext& c) {
                RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(locale));
                if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"))) {
                    if (AppStateService* appState = ViewContext::instance().services().appState) {
                        *before = appState->savedSettingsNotifier.value();
                        // With no saved settings the edit starts from defaults, while the slot
                        // keeps the empty value, so `hide` puts back "none saved" and not a set of
                        // defaults.
                        SavedSettings s = before->value_or(SavedSettings{});
                        s.directPriorityModeEnabled = true;
                        s.useCustomRules = false;
                        RoutingModeResolver::selectMode(s, RoutingMode::directPriority);
                        // The changes are made on a local copy and published once, so listeners do
                        // not see a half-changed combination, such as Direct Priority enabled with
                        // custom rules still on.
                        appState->savedSettingsNotifier.setValue(s);
                    }
                    const QList<UserProductsResponse> packages = twoPackages();
                    home->showReadings({QStringLiteral("203.0.113.42"), true, packages, packages.first(), true, std::nullopt, std::nullopt});
                }
            },
            QStringLiteral("directPriorityHelpButton"));
        directOn.hide = [before] {
            // The saved settings return before the page is torn down. They are the one thing this
            // state changes that rest() does not cover.
            if (AppStateService* appState = ViewContext::instance().services().appState) appState->savedSettingsNotifier.setValue(*before);
            rest();
        };
        list.append(directOn);
    }
    // The help sheet of the standard rules, behind the information icon of the routing variants.
    for (const char* locale : {"en", "ar"}) {
        const QString suffix = QString::fromLatin1(locale) == QLatin1String("en") ? QString() : QStringLiteral("_ar");
        list.append(homeState(
            QStringLiteral("home_dp_help") + suffix,
            [locale](const PreviewContext& c) {
                RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(locale));
                if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"))) {
                    const QList<UserProductsResponse> packages = twoPackages();
                    home->showReadings({QStringLiteral("203.0.113.42"), true, packages, packages.first(), true, std::nullopt, std::nullopt});
                    // Opened last, over a page that already has its readings. The expected object
                    // is the sheet's title, so a sheet that fails to open is not mistaken for the
                    // page behind it.
                    home->openDirectPriorityHelp();
                }
            },
            QStringLiteral("directPriorityHelpTitle")));
    }
    PreviewState arabic = homeState(
        QStringLiteral("home_ar"),
        [](const PreviewContext& c) {
            RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
            if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1")))
                home->showError(QStringLiteral("تعذر الاتصال بالخادم المحدد. حاول مرة أخرى."));
        },
        QStringLiteral("premiumDialog"));
    arabic.themes = {Theme::light, Theme::dark};
    arabic.sizes = {kPhone, kLaptop, kDesktop, kWide};
    list.append(arabic);
    // The two columns mirrored, with nothing over them.
    PreviewState columnsArabic = homeState(QStringLiteral("home_columns_ar"), [](const PreviewContext& c) {
        RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
        if (HomeController* home = showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"))) {
            const QList<UserProductsResponse> packages = twoPackages();
            home->showReadings({QStringLiteral("203.0.113.42"), true, packages, packages.first(), false, std::nullopt, std::nullopt});
        }
    });
    // The phone is left out because it has a single column, which leaves nothing to mirror between
    // columns.
    columnsArabic.sizes = {kLaptop, kWide};
    list.append(columnsArabic);

    // The frame: the phone's drawer opened (also mirrored), and the two widths either side of the
    // rail's breakpoint.
    PreviewState drawer = homeState(
        QStringLiteral("home_drawer"),
        [](const PreviewContext& c) {
            // The drawer is part of the page, so the page has to be up before openDrawer looks for
            // it by name.
            showHome(c, VpnConnectionState::connected, QStringLiteral("Tokyo 1"));
            openDrawer(c);
        },
        QStringLiteral("navigationDrawer"));
    drawer.sizes = {kPhone};
    list.append(drawer);
    PreviewState drawerArabic = homeState(
        QStringLiteral("home_drawer_ar"),
        [](const PreviewContext& c) {
            // The language is switched before the page is built and the drawer opened, so both
            // come up mirrored from the start.
            RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
            showHome(c, VpnConnectionState::disconnected, QStringLiteral("Tokyo 1"));
            openDrawer(c);
        },
        QStringLiteral("navigationDrawer"));
    drawerArabic.sizes = {kPhone};
    list.append(drawerArabic);
    PreviewState narrow = homeState(
        QStringLiteral("home_breakpoint"),
        [](const PreviewContext& c) { showHome(c, VpnConnectionState::disconnected, QStringLiteral("Tokyo 1")); },
        QStringLiteral("homePage"));
    narrow.themes = {Theme::light};
    // One pixel below the breakpoint and exactly on it: 767 still gets the phone's frame with the
    // drawer, 768 is the first width with the rail.
    narrow.sizes = {QSize(767, 800), QSize(768, 800)};
    list.append(narrow);
    return list;
}

// Constructed at start-up, which is what registers the states; nothing else calls homeStates().
// The unnamed namespace lets each preview file use the same name for its registrar.
const Registrar registrar(homeStates());

} // namespace
} // namespace qn::preview
