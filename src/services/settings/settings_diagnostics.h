#pragma once
// Diagnostic breadcrumbs of the settings and storage code. They go to the crash-report facade
// once it is connected; tests observe them through the sink.
#include "core/json/json.h"

#include <QString>
#include <functional>

namespace qn {

struct SettingsBreadcrumb {
    QString category;
    QString component;  // empty for a plain breadcrumb
    QString phase;      // the message of a plain breadcrumb
    QString level = QStringLiteral("info");
    QString platform;
    QString result;
    Json data = Json::object();
};

using SettingsBreadcrumbSink = std::function<void(const SettingsBreadcrumb&)>;
SettingsBreadcrumbSink setSettingsBreadcrumbSink(SettingsBreadcrumbSink sink);

void addSettingsDiagnosticBreadcrumb(const SettingsBreadcrumb& crumb);
void addSettingsBreadcrumb(const QString& category, const QString& message, const Json& data);

} // namespace qn
