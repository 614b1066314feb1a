/*
 * Collects the preview states in a function-local static, so static Registrars in other files can
 * append whatever their initialization order.
 */
#include "preview_registry.h"

namespace qn::preview {

namespace {
QList<PreviewState>& registry() {
    static QList<PreviewState> all;
    return all;
}
} // namespace

const QList<PreviewState>& states() { return registry(); }

Registrar::Registrar(QList<PreviewState> states) { registry().append(std::move(states)); }

} // namespace qn::preview
