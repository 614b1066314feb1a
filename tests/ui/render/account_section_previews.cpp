// The settings screen's account tab (address known, still loading, Arabic) and the deletion's
// dialogs: the App Store billing warnings and the typed confirmation, empty and after a mismatch.
#include "app/root_view.h"
#include "app/view_context.h"
#include "app/view_dialogs.h"
#include "controllers/locale_controller.h"
#include "core/async/spawn.h"
#include "preview_registry.h"
#include "screens/settings/account_section_controller.h"
#include "screens/settings/settings_controller.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Registers the preview states of the account tab and of the account deletion dialogs. Every show
// callback goes through showAccountTab(), which opens Settings, selects the tab and returns the
// section's controller; the dialog states then start one of that controller's coroutines and
// return while it waits. rest() closes what they opened. This address is both the one displayed
// and the one the confirmation expects, and it must stay defined above the registrar, whose
// arguments copy it during static initialisation.
const QString kEmail = QStringLiteral("a.rather.long.address.for.an.account@subscriber-mail.example.com");

AccountSectionController* showAccountTab(const PreviewContext& context, const QString& email) {
    ViewContext& views = ViewContext::instance();
    views.navigator()->resetTo(Navigator::Route::Settings);
    // Removes controllers already marked for deletion, so the lookup by name cannot find one from
    // an earlier visit to Settings.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* screen = context.window->findChild<SettingsController*>(QStringLiteral("settingsController"));
    if (!screen) return nullptr;
    // Selected before the section is looked up, so that a section created along with its tab can
    // be found.
    screen->setCurrentTab(SettingsController::AccountTab);
    auto* section = context.window->findChild<AccountSectionController*>(QStringLiteral("accountSectionController"));
    // An empty address is not passed on, which leaves the section in its loading state.
    if (section && !email.isEmpty()) section->showEmail(email);
    return section;
}

void rest() {
    while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
    RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
    ViewContext::instance().navigator()->resetTo(Navigator::Route::Login);
}

PreviewState tabState(const QString& name, QString email, bool arabic) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("account_section"),
        .expectVisible = QStringLiteral("accountSection"),
        .show =
            [email, arabic](const PreviewContext& c) {
                // Set before navigating, so the page is built in Arabic. When false, the locale is
                // left alone and is English because rest() restored it.
                if (arabic) RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
                showAccountTab(c, email);
            },
        .hide = rest,
    };
}

PreviewState billingState(const QString& name, AccountIapBillingState billing) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("account_section"),
        .expectVisible = QStringLiteral("premiumDialog"),
        .show =
            [billing](const PreviewContext& c) {
                if (AccountSectionController* section = showAccountTab(c, kEmail))
                    spawn(QStringLiteral("preview.deleteBilling"), section->interstitial(billing));
            },
        .hide = rest,
    };
}

PreviewState confirmState(const QString& name, bool mismatch, bool arabic) {
    return PreviewState{
        .name = name,
        .screen = QStringLiteral("account_section"),
        .expectVisible = QStringLiteral("deleteConfirmExpected"),
        .show =
            [mismatch, arabic](const PreviewContext& c) {
                if (arabic) RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
                AccountSectionController* section = showAccountTab(c, kEmail);
                if (!section) return;
                // The controller is passed as a parameter because parameters are copied into the
                // coroutine's frame. A capture would live in the temporary lambda, which is
                // destroyed at the end of this statement while the coroutine is still suspended.
                spawn(QStringLiteral("preview.deleteConfirm"), [](AccountSectionController* s) -> Task<> {
                    const bool confirmed = co_await s->confirmByTypingEmail(kEmail);
                    (void)confirmed;
                }(section));
                // Another address typed and Delete tapped: refused, the dialog stays.
                if (mismatch) {
                    ViewDialogService* dialogs = ViewDialogService::instance();
                    // The id is read straight after spawn(), so the coroutine must already have
                    // run far enough to open its dialog.
                    dialogs->choose(dialogs->dialogId(), 1, QStringLiteral("someone@else.example"));
                }
            },
        .hide = rest,
    };
}

const Registrar registrar({
    tabState(QStringLiteral("account_tab"), kEmail, false),
    tabState(QStringLiteral("account_tab_loading"), QString(), false),
    tabState(QStringLiteral("account_tab_ar"), kEmail, true),
    billingState(QStringLiteral("account_delete_billed"), AccountIapBillingState::iapBilled),
    billingState(QStringLiteral("account_delete_billing_unknown"), AccountIapBillingState::unknown),
    confirmState(QStringLiteral("account_delete_confirm"), false, false),
    confirmState(QStringLiteral("account_delete_mismatch"), true, false),
    confirmState(QStringLiteral("account_delete_confirm_ar"), true, true),
});

} // namespace
} // namespace qn::preview
