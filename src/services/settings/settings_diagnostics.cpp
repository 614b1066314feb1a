/*
 * Hands breadcrumbs to one process-wide sink and drops them while none is set; replacing the sink
 * returns the previous one, so it can be put back.
 */
#include "services/settings/settings_diagnostics.h"

namespace qn {

namespace {
// Built on first use, whatever the static initialization order.
SettingsBreadcrumbSink& sink() {
    static SettingsBreadcrumbSink s;
    return s;
}
} // namespace

SettingsBreadcrumbSink setSettingsBreadcrumbSink(SettingsBreadcrumbSink s) {
    auto previous = std::move(sink());
    sink() = std::move(s);
    return previous;
}

void addSettingsDiagnosticBreadcrumb(const SettingsBreadcrumb& crumb) {
    if (sink()) sink()(crumb);
}

void addSettingsBreadcrumb(const QString& category, const QString& message, const Json& data) {
    SettingsBreadcrumb crumb;
    crumb.category = category;
    crumb.phase = message;
    crumb.data = data;
    if (sink()) sink()(crumb);
}

} // namespace qn
