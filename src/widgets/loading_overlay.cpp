/*
 * Holds the shown flag and status behind one shared signal: show emits on every call, hide only
 * after a show.
 */
#include "widgets/loading_overlay.h"
#include "app/view_context.h"

namespace qn {

LoadingOverlay* LoadingOverlay::instance() { return &ViewContext::instance().loadingOverlay(); }


void LoadingOverlay::show(const QString& status) {
    _shown = true;
    _status = status;
    emit changed();
}

void LoadingOverlay::hide() {
    if (!_shown) return;
    _shown = false;
    _status.clear();
    emit changed();
}

} // namespace qn
