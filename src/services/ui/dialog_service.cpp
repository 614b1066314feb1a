#include "services/ui/dialog_service.h"

namespace qn {

namespace {
DialogService* g_dialogs = nullptr;
}

DialogService* DialogService::current() { return g_dialogs; }
void DialogService::setCurrent(DialogService* service) { g_dialogs = service; }

Task<bool> DialogService::showPremiumConfirmation(DialogService* dialogs, QString cancelLabel, QString confirmLabel,
                                                  QString message, QString title, bool isDangerous) {
    if (!dialogs || !dialogs->hasContext()) co_return false;
    PremiumDialogRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    request.type = isDangerous ? PremiumDialogType::danger : PremiumDialogType::info;
    request.actions = {PremiumDialogAction{std::move(cancelLabel), false, false, true, 0},
                       PremiumDialogAction{std::move(confirmLabel), true, isDangerous, true, 1}};
    const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
    co_return chosen == 1;
}

} // namespace qn
