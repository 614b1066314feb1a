/*
 * Keeps the language, layout direction and theme for the views, and picks the first screen.
 * start() sets the theme, launches or postpones the account-state coroutine, then settles the
 * locale; later changes in the locale controller run through the same applyCatalogueLocale().
 * _resolveInitialState() asks the application state service for the user state and resets the
 * navigator to the route that routeFor() gives. holdInitialState() has an effect only before
 * start(), and releaseInitialState() then starts the postponed work.
 */
#include "app/root_view.h"
#include "theme/tv_theme_helper.h"

#include "app/engine_setup.h"
#include "app/home_account_view.h"
#include "app/l10n_qml.h"
#include "app/toolkit_translations.h"
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "services/account/app_state_service.h"
#include "theme/app_theme.h"

#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QQmlEngine>
#include <utility>

namespace qn {

RootView::RootView(Navigator& navigator, QObject* parent) : QObject(parent), _navigator(navigator) {
    // The root view's controller is the registered one; one registered earlier is taken over.
    _localeController = RootInstance<LocaleController>::find();
    // A controller made here is a child of this object. The binding is a member, so it is
    // destroyed before QObject deletes its children, while the controller still exists. When a
    // registered controller was found, the binding stays null.
    if (!_localeController) {
        _localeController = new LocaleController(this);
        _localeBinding = std::make_unique<RootBinding<LocaleController>>(*_localeController, "LocaleController");
    }
    connect(_localeController, &LocaleController::currentLocaleChanged, this, [this] {
        applyCatalogueLocale(_localeController->currentLocale());
        emit localeChanged();
    });
}

RootView::~RootView() = default;

RootView* RootView::instance() { return &ViewContext::instance().rootView(); }

QString RootView::locale() const { return _localeController->currentLocale(); }

void RootView::deferDialogs() {
    // A repeated call returns here, so the signal goes out only when the value changes;
    // activateDialogs() works the same way.
    if (!_dialogsActive) return;
    _dialogsActive = false;
    emit dialogsActiveChanged();
}

void RootView::activateDialogs() {
    if (_dialogsActive) return;
    _dialogsActive = true;
    emit dialogsActiveChanged();
}

void RootView::holdInitialState() { _initialStateHeld = true; }

void RootView::releaseInitialState() {
    _initialStateHeld = false;
    // The exchange clears the flag as it reads it, so a second release starts nothing. If start()
    // has not run yet the flag is false, and start() launches the work itself.
    if (!std::exchange(_initialStatePending, false)) return;
    spawn("RootView.initialUserState", _resolveInitialState());
}

Navigator::Route RootView::routeFor(const std::optional<UserState>& state) {
    if (!state || *state == UserState::notLogin) return Navigator::Route::Login;
    return Navigator::Route::Home;
}

void RootView::start(const std::optional<QString>& languageSelection, int themeMode,
                  const std::optional<QString>& deviceLocale) {
    AppTheme::instance()->setThemeMode(themeMode);
    AppTheme::instance()->setThemes(TVThemeHelper::applyTVTheme(ThemeData::base(false)),
                                    TVThemeHelper::applyTVTheme(ThemeData::base(true)));
    AppTheme::instance()->followDesktopMotionSetting();
    // Set before applyCatalogueLocale() runs below, which needs it to work out the catalogue
    // shown.
    _deviceLocale = QLocale::system().name();
    if (_initialStateHeld) _initialStatePending = true;
    else spawn("RootView.initialUserState", _resolveInitialState());
    log::info("[Main] initState - langSelection: " + languageSelection.value_or("null"));
    // No selection and "follow_the_system" both let the device locale through; with "fa" selected,
    // getLocal() gets none in its place.
    const bool followSystem = !languageSelection || *languageSelection == "follow_the_system";
    const QString initial = getLocal(languageSelection, followSystem ? deviceLocale : std::nullopt);
    log::info("[Main] initState - initialLocale: " + (initial.isEmpty() ? QStringLiteral("null") : initial));
    _localeController->setCurrentLocale(initial);
    applyCatalogueLocale(initial);
    if (!initial.isEmpty()) log::info("[Main] initState - default locale set to " + initial);
}

void RootView::applyCatalogueLocale(const QString& chosenLocale) {
    const QString shown = effectiveCatalogueLocale(chosenLocale, _deviceLocale);
    appLocalizationsQml()->setLocale(shown);
    // The toolkit's own dialogs speak the same language.
    useToolkitTranslations(shown);
    const Qt::LayoutDirection direction = QLocale(shown).textDirection();
    // Widgets and platform dialogs follow the application's direction; the root view follows ours.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::setLayoutDirection(direction);
    // The application's direction has been set above even when ours is unchanged. Starting from
    // left to right, showing Arabic emits the signal, and a switch from there to Persian returns
    // here.
    if (direction == _layoutDirection) return;
    _layoutDirection = direction;
    emit layoutDirectionChanged();
}

Task<> RootView::_resolveInitialState() {
    // The view can be destroyed while the coroutine waits. This pointer then turns null, and it is
    // tested before _navigator is touched.
    const QPointer<RootView> self(this);
    std::optional<UserState> state;
    try {
        co_await AppStateService::instance().initializeApp();
        state = co_await AppStateService::instance().getInitialState();
    } catch (...) {
        // After a throw state is still empty, which routeFor() sends to Login.
        log::warn("[Main] initial user state failed: " + describeException(std::current_exception()));
    }
    if (!self) co_return;  // the views went away meanwhile
    _navigator.resetTo(routeFor(state));
    // The home screen restores a signed-in account when it comes up.
    if (state == UserState::loginNormal) co_return;
    try {
        // Nothing after resetTo() uses a member, so the view may go away during this wait without
        // a second test. An empty state is passed as notLogin.
        co_await AppStateService::instance().clearCredentialsIfRememberDisabledAtStart(state.value_or(UserState::notLogin));
    } catch (...) {
        log::warn("[Main] remember-me clean-up failed: " + describeException(std::current_exception()));
    }
}

std::shared_ptr<AppStateView> RootView::homeView() {
    // Made on the first request and kept, so callers share one view.
    if (!_homeView) _homeView = std::make_shared<HomeAccountView>(_navigator);
    return _homeView;
}

} // namespace qn
