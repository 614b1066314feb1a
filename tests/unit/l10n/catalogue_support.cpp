/*
 * Loads a language's message file as JSON and breaks its texts into parts that tests can compare
 * across languages. A caller first reads a catalogue, then passes single texts to the placeholder
 * or plural splitter. The placeholder splitter itself relies on the plural one when a text is a
 * plural message. Nothing is cached between calls except constant data, so each read goes to disk
 * again.
 */
#include "catalogue_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <regex>

namespace test::l10n {

// The set is built on the first call and lives until the program ends, so callers may keep the
// reference. Moving a key in or out reverses what the catalogue test demands of the zh_TW file:
// absent if listed, present if not.
const std::set<std::string>& zhTwInheritedKeys() {
    static const std::set<std::string> keys = {
        "and", "announcements", "annually", "appVersion", "cancel", "cancelReasonNotUsing",
        "cancelReasonOther", "clashApi", "countryNameAR", "countryNameBR", "countryNameCA",
        "countryNameCH", "countryNameCL", "countryNameCZ", "countryNameEG", "countryNameES",
        "countryNameHK", "countryNameHU", "countryNameIL", "countryNameIN", "countryNameJP",
        "countryNameKH", "countryNameLT", "countryNameMX", "countryNameNO", "countryNamePT",
        "countryNameSE", "countryNameSG", "countryNameSK", "countryNameTR", "countryNameUN",
        "countryNameVN", "countryNameZA", "customRuleUrlPlaceholder", "daily", "dataResetDay",
        "dataUsage", "daysAgo", "dns1", "dnsChangeWarningProceed", "domainAlreadyExists",
        "domainRuleActionProxy", "dupSubUsageLine", "fakeIp", "fastest", "firstName", "gotIt",
        "httpProxy", "hy2CustomSpeedHint", "hysteriaHopIntervalHint", "invoiceFilterAll",
        "invoiceLabelDue", "invoiceStatusCancelled", "invoiceStatusDraft", "invoiceStatusOverdue",
        "invoiceStatusRefunded", "ipv6GroupTitle", "lastName", "localProxy", "localProxyAddress",
        "monthly", "newTicketAttachmentsTitle", "next", "nextDueDate", "no", "noActivePackages",
        "notice", "notifCenterClearAll", "packageExhaustedSwitchAvailable", "periodicRefresh",
        "proxyChainActiveFallbackExit", "proxyChainClear", "proxyChainJson", "proxyChainJsonHint",
        "proxyChainShareUrlHint", "proxyMode", "proxyModeShortDesc", "proxyPacMode", "refreshDays3",
        "refreshDays7", "refreshSuccess", "refreshing", "renewNewDueDateLabel",
        "renewOpenInvoicePeriods", "renewPayButton", "socksProxy", "stackGvisorTitle",
        "stackMixedTitle", "telegramProxyTitle", "themeDarkMode", "ticketPriorityHigh",
        "ticketPriorityLow", "ticketPriorityMedium", "today", "trayPacMode", "tunMode",
        "updateAvailable", "updateUpToDate", "updateUpToDateMessage", "updateVersionNew",
        "useThisPackage", "yes", "yesterday"};
    return keys;
}

// Only a file that cannot be opened gives nullopt; malformed JSON throws from parse instead. The
// ordered type keeps the keys in file order when iterated.
std::optional<nlohmann::ordered_json> readCatalogue(const QString& locale) {
    // This file lives in <source>/tests/unit/l10n; the environment may name the source tree too.
    const char* root = std::getenv("QN_SOURCE_DIR");
    // An unset or empty variable falls back to the path compiled into __FILE__, three directories
    // up. If that path is relative, it is resolved against the working directory.
    const QString source = root && *root ? QString::fromLocal8Bit(root)
                                         : QFileInfo(QString::fromUtf8(__FILE__)).absoluteDir().filePath("../../..");
    QFile file(source + "/src/l10n/app_" + locale + ".arb");
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    return nlohmann::ordered_json::parse(bytes.begin(), bytes.end());
}

std::multiset<std::string> placeholders(const std::string& text) {
    std::multiset<std::string> out;
    // Only a text that starts with exactly this prefix is treated as plural; anything else goes to
    // the regex below.
    if (text.rfind("{count, plural,", 0) == 0) {
        for (const auto& [form, body] : pluralForms(text))
            if (body.find("{count}") != std::string::npos) out.insert("count");
        // Languages differ in their number of forms, so repeats are reduced to one. Russian with
        // {count} in four forms and English with it in two both give {"count"}.
        if (!out.empty()) out = {"count"};
        return out;
    }
    // Only word characters may stand between the braces: "{port}" matches and yields "port", while
    // "{count, plural, ...}" does not because of its comma.
    static const std::regex re(R"(\{(\w+)\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1].str());
    return out;
}

std::map<std::string, std::string> pluralForms(const std::string& text) {
    std::map<std::string, std::string> forms;
    // Selectors begin after the comma that follows "plural". Without that word the inner find
    // gives npos, the outer one then does too, and the result is empty.
    size_t i = text.find(',', text.find("plural"));
    if (i == std::string::npos) return forms;
    ++i;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t open = text.find('{', i);
        if (open == std::string::npos) break;
        std::string selector = text.substr(i, open - i);
        while (!selector.empty() && selector.back() == ' ') selector.pop_back();
        // Counting depth keeps a nested "{count}" from ending the body early.
        int depth = 1;
        size_t j = open + 1;
        while (j < text.size() && depth > 0) {
            if (text[j] == '{') ++depth;
            if (text[j] == '}') --depth;
            ++j;
        }
        // Here j is one past the closing brace, so the length leaves out both braces. For
        // "one{{count} day}", open is 3 and j is 16, giving 11 characters: "{count} day". A
        // repeated selector overwrites the earlier body.
        forms[selector] = text.substr(open + 1, j - open - 2);
        i = j;
        // A brace directly after a body closes the whole message. If a space comes first, the next
        // turn ends the loop once it finds no further '{'.
        if (i < text.size() && text[i] == '}') break;
    }
    return forms;
}

}  // namespace test::l10n
