#include "app/wiring/desktop_wiring.h"

#include "app/wiring/app_parts.h"

namespace qn {

DesktopWiring::DesktopWiring(AppParts& root) : updates(&root.clock), snackbar(&root.clock) {}

} // namespace qn
