#include "services/ui/dialog_service.h"

namespace qn {

namespace {
DialogService* g_dialogs = nullptr;
}

DialogService* DialogService::current() { return g_dialogs; }
void DialogService::setCurrent(DialogService* service) { g_dialogs = service; }

} // namespace qn
