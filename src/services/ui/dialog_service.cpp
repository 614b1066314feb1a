/*
 * Builds the standard dialogs (confirmation, warning, information) on top of the one virtual call
 * showCustom, and holds the pointer to the process-wide service. Each helper takes the service as
 * an argument instead of reading that pointer, checks that a window can host a dialog, fills a
 * request and awaits the result. In the two-button dialogs cancel carries 0 and confirm carries 1,
 * and the answer is the comparison with 1.
 */
#include "services/ui/dialog_service.h"

namespace qn {

namespace {
// A plain pointer that is not owned here: setCurrent neither deletes the old service nor keeps the
// new one alive.
DialogService* g_dialogs = nullptr;
}

DialogService* DialogService::current() { return g_dialogs; }
void DialogService::setCurrent(DialogService* service) { g_dialogs = service; }

Task<bool> DialogService::showPremiumConfirmation(DialogService* dialogs, QString cancelLabel, QString confirmLabel,
                                                  QString message, QString title, bool isDangerous, QString icon) {
    // With no service or window the answer is false, which a caller cannot tell from a cancel.
    if (!dialogs || !dialogs->hasContext()) co_return false;
    PremiumDialogRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    request.type = isDangerous ? PremiumDialogType::danger : PremiumDialogType::info;
    request.icon = std::move(icon);
    // The flags after the label are isPrimary, isDangerous and closesDialog, then the value. A
    // dangerous confirmation marks both the dialog's style and its confirm button.
    request.actions = {PremiumDialogAction{std::move(cancelLabel), false, false, true, 0},
                       PremiumDialogAction{std::move(confirmLabel), true, isDangerous, true, 1}};
    const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
    // An empty optional never equals 1, so closing by a barrier tap counts as not confirmed, just
    // like cancel's 0.
    co_return chosen == 1;
}

Task<bool> DialogService::showWarning(DialogService* dialogs, QString cancelLabel, QString confirmLabel, QString message,
                                      QString title) {
    if (!dialogs || !dialogs->hasContext()) co_return false;
    PremiumDialogRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    request.type = PremiumDialogType::warning;
    request.actions = {PremiumDialogAction{std::move(cancelLabel), false, false, true, 0},
                       PremiumDialogAction{std::move(confirmLabel), true, false, true, 1}};
    const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
    co_return chosen == 1;
}

Task<> DialogService::showPremiumInfo(DialogService* dialogs, QString message, QString title, QString okText) {
    if (!dialogs || !dialogs->hasContext()) co_return;
    PremiumDialogRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    request.type = PremiumDialogType::info;
    // The button's value is of no interest here, since the task completes in the same way however
    // the dialog was closed.
    request.actions = {PremiumDialogAction{okText.isEmpty() ? QStringLiteral("OK") : std::move(okText), true, false, true, 0}};
    const std::optional<int> closed = co_await dialogs->showCustom(std::move(request));
    (void)closed;
}

} // namespace qn
