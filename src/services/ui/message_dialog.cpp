/*
 * Shows a one-button message through the current DialogService and runs the caller's callback once
 * the button was pressed. The service is looked up once, before the wait, and the same pointer is
 * used again afterwards, so it has to outlive the open dialog.
 */
#include "services/ui/message_dialog.h"

#include "services/ui/dialog_service.h"

namespace qn {

Task<> MessageDialog::show(QString title, QString content, QString okLabel, DialogType type, std::function<void()> onOk) {
    DialogService* dialogs = DialogService::current();
    if (!dialogs) co_return;
    PremiumDialogRequest request;
    request.title = title;
    request.message = content;
    request.type = type == DialogType::error ? PremiumDialogType::error : PremiumDialogType::info;
    PremiumDialogAction ok;
    ok.label = std::move(okLabel);
    ok.isPrimary = true;
    ok.isDangerous = false;
    ok.closesDialog = true;
    // Distinguishes the button from other ways of closing, which give an empty optional and
    // therefore do not run onOk.
    ok.value = 1;
    request.actions = {ok};
    const std::optional<int> closedWith = co_await dialogs->showCustom(request);
    // A window that went away in the meantime gets no callback.
    if (closedWith == 1 && onOk && dialogs->hasContext()) onOk();
}

} // namespace qn
