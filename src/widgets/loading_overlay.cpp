#include "widgets/loading_overlay.h"

namespace qn {

LoadingOverlay* LoadingOverlay::instance() {
    static LoadingOverlay* overlay = new LoadingOverlay();
    return overlay;
}

LoadingOverlay* LoadingOverlay::create(QQmlEngine*, QJSEngine*) {
    auto* overlay = instance();
    QQmlEngine::setObjectOwnership(overlay, QQmlEngine::CppOwnership);
    return overlay;
}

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
