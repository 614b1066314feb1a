// The sign-in screen's registration tab with its plans, the consent question, the three steps of
// the password sheet and the renewal page: both themes, phone and desktop, Arabic and Chinese.
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "app/root_view.h"
#include "core/async/spawn.h"
#include "preview_registry.h"
#include "screens/login/login_controller.h"
#include "screens/password_reset/password_reset_controller.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Builds the sign-in, password reset and renewal preview states and hands them to the registrar
// when the program starts. Each state's show callback sets the locale, resets the route to Login
// and then either finds a controller by object name, to drive it straight into the wanted step, or
// pushes a further page. Nothing is typed or tapped: the controllers' own setters and preview
// methods fill the screen. The hide callback is rest() for every state.
template <typename T>
T* shown(const PreviewContext& context, const char* name) {
    // An object given to deleteLater stays in the tree until this event reaches it, so without the
    // flush findChild could return the controller of the page just left, which has the same name.
    // The null receiver covers objects everywhere.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Null when no child has both this type and this name; callers test for it and then leave the
    // screen as it stands.
    return context.window->findChild<T*>(QString::fromLatin1(name));
}

QList<IAPPresent> plans() {
    QList<IAPPresent> list;
    for (const auto& [id, en, zh, price, cycle] :
         {std::tuple{"p1", "Standard Monthly", "标准月付", "9.99", "Monthly"}, std::tuple{"p2", "Premium Yearly — all regions, four devices", "高级年付", "89.99", "Annually"}}) {
        // The texts hold Chinese characters and a long dash, so they must be read as UTF-8;
        // Latin-1 would turn each byte into a character of its own.
        IAPPresent p;
        p.id = QString::fromUtf8(id);
        p.nameEn = QString::fromUtf8(en);
        p.nameZh = QString::fromUtf8(zh);
        p.priceDollar = QString::fromUtf8(price);
        p.billingCycle = QString::fromUtf8(cycle);
        list << p;
    }
    return list;
}

void freshLogin(const QString& locale) {
    RootView::instance()->localeController()->setCurrentLocale(locale);
    Navigator& navigator = RootView::instance()->navigator();
    // rest() leaves the app on Login, so the detour through Bootstrap makes the next reset a
    // change of route instead of a reset to the page already there.
    navigator.resetTo(Navigator::Route::Bootstrap);
    navigator.resetTo(Navigator::Route::Login);
}

void showRegistration(const PreviewContext& c, const QString& locale) {
    freshLogin(locale);
    if (auto* login = shown<LoginScreenController>(c, "loginController")) {
        login->previewPlans(plans(), true);
        login->selectTab(LoginScreenController::Tab::Register);
        login->setFirstName(QStringLiteral("Ann"));
        login->setLastName(QStringLiteral("Bo"));
        login->setEmail(QStringLiteral("ann@example.test"));
    }
}

void showReset(const PreviewContext& c, const QString& locale, PasswordResetController::Step step) {
    freshLogin(locale);
    QVariantMap request{{QStringLiteral("mode"), int(PasswordResetController::Mode::ForgotPassword)},
                        {QStringLiteral("email"), QStringLiteral("ann@example.test")}};
    Navigator& navigator = RootView::instance()->navigator();
    // Static, so the shared future outlives this call. All the reset states use this one slot, and
    // each call replaces the future of the one before.
    static std::optional<SharedFuture<std::optional<QVariant>>> pushed;
    pushed = share(navigator.push(Navigator::Route::PasswordReset, request));
    if (auto* sheet = shown<PasswordResetController>(c, "passwordResetController")) {
        sheet->open(request);
        // The step is forced only after open() has taken the request. Email has no such call and
        // shows what open() leaves.
        if (step == PasswordResetController::Step::Code) sheet->previewStep(step, 178, 119);
        if (step == PasswordResetController::Step::NewPassword) sheet->previewStep(step, 0, 600);
    }
}

void rest() {
    // Some states, such as the clock warning, set no locale themselves and would otherwise appear
    // in the language of the state before them.
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
    RootView::instance()->navigator().resetTo(Navigator::Route::Login);
}

PreviewState state(const QString& name, const QString& expect, std::function<void(const PreviewContext&)> show,
                   QList<Theme> themes = {Theme::light, Theme::dark}) {
    return PreviewState{.name = name, .screen = QStringLiteral("account"), .themes = themes, .expectVisible = expect,
                        .show = std::move(show), .hide = rest};
}

// English states use both themes, Arabic and Chinese ones light only: six of each kind, so 12
// states and 18 theme variants.
QList<PreviewState> accountStates() {
    QList<PreviewState> list;
    list.append(state(QStringLiteral("register_plans"), QStringLiteral("registerFirstName"),
                      [](const PreviewContext& c) { showRegistration(c, QStringLiteral("en")); }));
    list.append(state(QStringLiteral("register_plans_ar"), QStringLiteral("registerFirstName"),
                      [](const PreviewContext& c) { showRegistration(c, QStringLiteral("ar")); }, {Theme::light}));
    list.append(state(QStringLiteral("register_plans_zh"), QStringLiteral("registerFirstName"),
                      [](const PreviewContext& c) { showRegistration(c, QStringLiteral("zh")); }, {Theme::light}));
    list.append(state(QStringLiteral("login_consent"), QStringLiteral("consentAllow"), [](const PreviewContext& c) {
        freshLogin(QStringLiteral("en"));
        if (auto* login = shown<LoginScreenController>(c, "loginController")) login->previewConsentDialog();
    }));
    list.append(state(QStringLiteral("login_consent_ar"), QStringLiteral("consentAllow"), [](const PreviewContext& c) {
        freshLogin(QStringLiteral("ar"));
        if (auto* login = shown<LoginScreenController>(c, "loginController")) login->previewConsentDialog();
    }, {Theme::light}));
    using Step = PasswordResetController::Step;
    const std::tuple<const char*, const char*, Step> steps[] = {
        {"reset_email", "resetSendCode", Step::Email},
        {"reset_code", "resetExpiryPanel", Step::Code},
        {"reset_new_password", "resetSubmit", Step::NewPassword},
    };
    for (const auto& [name, expect, step] : steps) {
        // The callbacks run after this function has returned and its steps array is gone, so they
        // capture a copy of the value.
        const Step s = step;
        list.append(state(QString::fromLatin1(name), QString::fromLatin1(expect),
                          [s](const PreviewContext& c) { showReset(c, QStringLiteral("en"), s); }));
        list.append(state(QString::fromLatin1(name) + QStringLiteral("_ar"), QString::fromLatin1(expect),
                          [s](const PreviewContext& c) { showReset(c, QStringLiteral("ar"), s); }, {Theme::light}));
    }
    list.append(state(QStringLiteral("renewal"), QStringLiteral("renewalClose"), [](const PreviewContext&) {
        freshLogin(QStringLiteral("en"));
        static std::optional<SharedFuture<std::optional<QVariant>>> pushed;
        pushed = share(RootView::instance()->navigator().push(Navigator::Route::Renewal));
    }));
    return list;
}

// Runs during static initialisation, so accountStates() may only build data and callbacks;
// RootView is first touched when a state is shown.
const Registrar registrar(accountStates());

} // namespace
} // namespace qn::preview
