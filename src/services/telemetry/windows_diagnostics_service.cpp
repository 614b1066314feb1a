/*
 * Tells whether a breadcrumb comes from the Windows runner and cuts a runtime record down to what
 * may be exported. The projection works from allow-lists: a table of top-level keys and a table of
 * row lists with their columns, so a key missing from both never reaches the output. Error texts
 * are redacted one by one while copying, and the finished tree passes through the redactor once
 * more. Both functions are static, keep no state between calls, and accept JSON of a wrong shape
 * without failing.
 */
#include "services/telemetry/windows_diagnostics_service.h"

#include "utils/diagnostic_ip_redactor.h"

#include <array>
#include <utility>
#include <vector>

namespace qn {

namespace {

// The array size must match the number of entries. A larger size would leave null pointers at the
// end, which the projection loop would hand to find() as keys.
constexpr std::array<const char*, 33> kRuntimeKeys = {
    "preferredMode",         "lastAttemptedMode",        "effectiveMode",           "isAdmin",
    "isRunning",             "autoConfigureProxy",       "systemProxyEnabled",      "clashApiReachable",
    "clashApiPort",          "mixedInboundPort",         "lastNativeError",         "diagnosticsAvailable",
    "diagnosticsError",      "clockSkewMs",              "clockSkewCheckedAt",      "incidentsCollected",
    "crashCapturePolicy",    "incidentsUnavailableReason", "incidentsEvictedCount", "incidentsMalformedCount",
    "incidentsImportPendingCount", "importAtBoot",       "importError",             "configStatus",
    "autoDetectInterfaceEnabled", "egressSelectionPolicy", "activeEndpointStatus",  "selectorHintStale",
    "selectedInterfaceOrdinal", "selectionStatus",       "interfacesStatus",        "defaultRoutesStatus",
    "socketSourcesStatus"};

// Free texts of the native side, which may name addresses.
bool isErrorText(const std::string& key) { return key == "lastNativeError" || key == "diagnosticsError" || key == "importError"; }

// Each pair is a list's key in the runtime record and the columns kept from its rows. A new column
// is exported only after it is added here.
const std::array<std::pair<const char*, std::vector<const char*>>, 4>& rowLists() {
    static const std::array<std::pair<const char*, std::vector<const char*>>, 4> lists = {{
        {"interfaces", {"ordinal", "operStatus", "interfaceMetric"}},
        {"defaultRoutes", {"family", "interfaceOrdinal", "interfaceOrdinalStatus", "routeMetric"}},
        {"observedSocketSources", {"interfaceOrdinal"}},
        {"incidents", {"id", "reason", "hasCrashOutput"}},
    }};
    return lists;
}

} // namespace

bool WindowsDiagnosticsService::isWindowsBreadcrumb(const Json& breadcrumb) {
    // Each level's type is checked before it is searched or read as a string, because get_ref
    // accepts only the matching type.
    if (!breadcrumb.is_object()) return false;
    if (const auto data = breadcrumb.find("data"); data != breadcrumb.end() && data->is_object()) {
        const auto platform = data->find("platform");
        if (platform != data->end() && platform->is_string() && platform->get_ref<const std::string&>() == "windows") return true;
    }
    // Reached also when the data names another platform, so platform "linux" with message
    // "vpn.windows_runner.start" still counts as Windows.
    const auto message = breadcrumb.find("message");
    return message != breadcrumb.end() && message->is_string() &&
           message->get_ref<const std::string&>().starts_with("vpn.windows_runner.");
}

Json WindowsDiagnosticsService::projectWindowsRuntimeForExport(const Json& runtime) {
    Json out = Json::object();
    if (!runtime.is_object()) return out;
    for (const char* key : kRuntimeKeys) {
        const auto it = runtime.find(key);
        // Absent keys stay absent in the export instead of turning into null.
        if (it == runtime.end()) continue;
        if (isErrorText(key) && it->is_string()) out[key] = DiagnosticIpRedactor::redact(toQString(it->get<std::string>())).toStdString();
        else out[key] = *it;
    }
    for (const auto& [list, fields] : rowLists()) {
        const auto it = runtime.find(list);
        // A list that is missing or not an array is left out, while an array without usable rows
        // is exported as an empty array.
        if (it == runtime.end() || !it->is_array()) continue;
        Json rows = Json::array();
        for (const Json& element : *it) {
            // Elements that are not objects are skipped. For "interfaces",
            // [{"ordinal":1,"name":"x"}, 5] becomes [{"ordinal":1}]. An object with none of the
            // columns still yields an empty row, so the number of object rows is kept.
            if (!element.is_object()) continue;
            Json row = Json::object();
            for (const char* field : fields)
                if (const auto f = element.find(field); f != element.end()) row[field] = *f;
            rows.push_back(std::move(row));
        }
        out[list] = std::move(rows);
    }
    return DiagnosticIpRedactor::tree(out);
}

} // namespace qn
