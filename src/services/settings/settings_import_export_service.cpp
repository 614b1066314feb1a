/*
 * Turns settings into a JSON document and back, holding both directions to matching key filters.
 * An export serialises the settings, keeps the keys of the chosen scope, and offers the save
 * dialog until a file is written, fails or is given up. An import decodes the bytes, filters the
 * keys by the file's type, checks the routing pair, lays the result over freshly loaded settings
 * and saves through the host. The file's size, encoding, shape and routing pair are all checked
 * before the stored settings are loaded. That load must come before the save, because the save is
 * handed the force policy the load captured.
 */
#include "services/settings/settings_import_export_service.h"
#include "services/settings/user_settings_sync_service.h"

#include "core/log/log.h"
#include "core/time/clock.h"
#include "models/routing_mode.h"
#include "services/settings/settings_host.h"
#include "services/settings/forced_persistence.h"
#include "services/settings/settings_service.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <cmath>

namespace qn {

namespace {
const QString kSettingsImportExportServiceTag = QStringLiteral("SettingsImportExportService: ");
// Each string is written as the document's type and also starts the proposed file name.
// importBytes compares the type with kRulesType alone, so a settings object under a missing or
// different type is read as a full file.
constexpr const char* kFullType = "quorbixnet-settings";
constexpr const char* kRulesType = "quorbixnet-rules";


// The keys an export of this scope writes, in the order of the settings' JSON form.
Json exportedSettings(const Json& all, SettingsExportScope scope) {
    // Works on a copy because the two strip calls edit the map in place.
    Json map = all;
    stripHiddenRcOnlyKeys(map);
    stripDeviceLocalKeys(map);
    Json out = Json::object();
    const QStringList& rules = SettingsImportExportService::rulesOnlyKeys();
    const QStringList& chain = SettingsImportExportService::proxyChainKeys();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QString key = toQString(it.key());
        // Skipped before the scope is looked at, so neither kind of file carries this key;
        // importBytes drops it as well.
        if (key == QLatin1String(SavedSettings::kStoreFailureFallbackKey)) continue;
        // Rules-only is an allow list and full is a deny list. A new setting that no filter names
        // therefore lands in full exports at once, but stays out of rules files until
        // rulesOnlyKeys lists it. blockAds passes both tests; proxyChainPort passes neither.
        const bool keep = scope == SettingsExportScope::rulesOnly
                              ? rules.contains(key)
                              : !SettingsImportExportService::isSecretKey(key) && !chain.contains(key);
        if (keep) out[it.key()] = it.value();
    }
    return out;
}

// A number parsed as floating point fails even when it is whole, so 1.0 is not an index here;
// booleans and strings fail too.
bool isInteger(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return true;
    return false;
}
} // namespace

QString settingsImportModePairProblemName(SettingsImportModePairProblem problem) {
    switch (problem) {
    case SettingsImportModePairProblem::subOptionWithoutIndex: return QStringLiteral("subOptionWithoutIndex");
    case SettingsImportModePairProblem::indexNotAnInteger: return QStringLiteral("indexNotAnInteger");
    case SettingsImportModePairProblem::subOptionNotABoolean: return QStringLiteral("subOptionNotABoolean");
    case SettingsImportModePairProblem::contradictoryPair: return QStringLiteral("contradictoryPair");
    case SettingsImportModePairProblem::indexOutOfRange: return QStringLiteral("indexOutOfRange");
    }
    return {};
}

// Works in both directions: it filters a rules-only export and is the accept list for importing a
// rules file. Removing a key here also makes rules files that already hold it lose that value on
// import.
const QStringList& SettingsImportExportService::rulesOnlyKeys() {
    static const QStringList keys{
        QStringLiteral("useCustomRules"),        QStringLiteral("useRemoteRuleSets"),    QStringLiteral("ruleSetDownloadDetour"),
        QStringLiteral("customRuleUrls"),        QStringLiteral("customRuleInverses"),   QStringLiteral("customRuleActions"),
        QStringLiteral("enableDomainRules"),     QStringLiteral("domainRules"),          QStringLiteral("enableBypassDomains"),
        QStringLiteral("bypassDomains"),         QStringLiteral("blockAds"),             QStringLiteral("blockPorn"),
        QStringLiteral("proxyAllAppleTraffic"),  QStringLiteral("proxyApplePush"),       QStringLiteral("disabledDefaultRuleSets"),
        QStringLiteral("enableLanBypass"),       QStringLiteral("enableGamingBypass"),   QStringLiteral("enableAppBypass"),
        QStringLiteral("appBypassMode"),         QStringLiteral("appBypassPackages"),
    };
    return keys;
}

// Subtracted from full exports and full imports. Rules files need no such step, since none of
// these keys is in their allow list.
const QStringList& SettingsImportExportService::proxyChainKeys() {
    static const QStringList keys{
        QStringLiteral("customProxyConfigId"), QStringLiteral("proxyChainServer"),       QStringLiteral("proxyChainPort"),
        QStringLiteral("proxyChainRemark"),    QStringLiteral("proxyChainProtocol"),     QStringLiteral("proxyChainMode"),
        QStringLiteral("enableProxyChain"),    QStringLiteral("proxyChainFailureCount"), QStringLiteral("proxyChainLastFailure"),
        QStringLiteral("proxyChainLastError"),
    };
    return keys;
}

// Applied on import alone: exportedSettings does not consult this list, so a file may hold such a
// key. importBytes then drops it for either file type, and the device's own value survives the
// merge.
const QStringList& SettingsImportExportService::neverImportedKeys() {
    static const QStringList keys{
        // where updates come from
        QStringLiteral("githubSourceMode"), QStringLiteral("githubSourceCustomUrl"),
        // opening a port to the LAN is this device's decision
        QStringLiteral("enableNetworkSharing"), QStringLiteral("networkSharingPort"),
        // what this device's rights are, and elevations it has pending
        QStringLiteral("windowsIsAdmin"), QStringLiteral("linuxIsAdmin"), QStringLiteral("windowsPendingElevatedConnect"),
        QStringLiteral("windowsPendingElevatedAutostart"), QStringLiteral("windowsPendingNormalAutostart"),
        QStringLiteral("linuxPendingElevatedReconnect"),
        // TUN mode needs this device's own core copy and rights: it stays as the device has it
        QStringLiteral("windowsUseTunMode"), QStringLiteral("linuxUseTunMode"), QStringLiteral("macosUseTunMode"),
        // the core's local controller
        QStringLiteral("enableClashApi"),
    };
    return keys;
}

// Matches by substring on the lower-cased name, so casing and position do not matter: a key named
// userEmailHint would be caught by "email". Naming a harmless setting with "token" or "secret" in
// it keeps it out of full files in both directions.
bool SettingsImportExportService::isSecretKey(const QString& key) {
    const QString k = key.toLower();
    for (const char* part : {"password", "secret", "token", "credential", "email", "apikey", "api_key"})
        if (k.contains(QLatin1String(part))) return true;
    return false;
}

Json SettingsImportExportService::buildExportDocument(const SavedSettings& settings, SettingsExportScope scope) const {
    const QDateTime now = _clock.nowUtc();
    // importBytes reads back only type and settings; the other fields do not influence an import.
    Json doc = Json::object();
    doc["app"] = "quorbixnet";
    doc["type"] = scope == SettingsExportScope::full ? kFullType : kRulesType;
    doc["schemaVersion"] = 1;
    // The Z is literal text in the pattern and converts nothing, so it is true only because the
    // clock delivers UTC.
    doc["exportedAt"] = toStd(now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")));
    doc["settings"] = exportedSettings(settings.toJson(), scope);
    return doc;
}

QString SettingsImportExportService::proposedFileName(SettingsExportScope scope) const {
    // The name uses the local day while exportedAt uses UTC, so close to midnight the two can
    // differ by one day.
    const QDate local = _clock.nowUtc().toLocalTime().date();
    return QString::fromLatin1(scope == SettingsExportScope::full ? kFullType : kRulesType) + QLatin1Char('-') +
           local.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".json");
}

bool SettingsImportExportService::writeExportFile(const QString& path, const QByteArray& bytes, bool replace) {
    QFile file(path);
    // Unless a person agreed to replace it, a file that appeared meanwhile is kept.
    const QIODevice::OpenMode mode = replace ? (QIODevice::WriteOnly | QIODevice::Truncate) : (QIODevice::WriteOnly | QIODevice::NewOnly);
    if (!file.open(mode)) return false;
    // write returns the number of bytes accepted, or -1 on error, so one comparison catches both a
    // short and a failed write.
    if (file.write(bytes) != bytes.size()) return false;
    // Earlier bytes may still sit in QFile's buffer, so a full disk can show up only here; the
    // result has to be passed on.
    return file.flush();
}

namespace {
// A person who declines to replace a file is shown the chooser again; a chooser that keeps
// answering the same refused file ends as a cancel.
constexpr int kSaveChoiceRounds = 5;
} // namespace

// The settings and title are taken by value because the coroutine suspends at each dialog. The
// dialogs object is only pointed to and must outlive the whole run.
Task<SettingsExportResult> SettingsImportExportService::exportSettings(SavedSettings settings, SettingsExportScope scope,
                                                                       SettingsFileDialogs* dialogs, QString title) {
    if (!dialogs) co_return SettingsExportResult::failed;
    try {
        const Json doc = buildExportDocument(settings, scope);
        // Serialised once, before the first dialog, so each retry writes the same content. The
        // strict handler throws on invalid UTF-8 in a string, which ends in the catch below before
        // anyone is asked for a file.
        const QByteArray bytes = QByteArray::fromStdString(doc.dump(2, ' ', false, Json::error_handler_t::strict));
        const QString shownTitle = title.isEmpty() ? QStringLiteral("Export QuorbixNet settings") : title;
        const QString proposed = proposedFileName(scope);
        for (int round = 0; round < kSaveChoiceRounds; ++round) {
            const std::optional<SavePathChoice> choice = co_await dialogs->chooseSavePath(shownTitle, proposed);
            if (!choice || choice->path.isEmpty()) co_return SettingsExportResult::cancelled;
            // The suffix is compared without regard to case: backup.JSON keeps its name,
            // backup.txt becomes backup.txt.json.
            const bool appended = !choice->path.toLower().endsWith(QLatin1String(".json"));
            const QString path = appended ? choice->path + QStringLiteral(".json") : choice->path;
            bool replace = false;
            if (QFileInfo::exists(path)) {
                // The chooser asked about the name it was given, never about one we extended.
                replace = choice->replaceAsked && !appended;
                // Reached when the chooser did not ask, or asked about another name. If "report"
                // was typed beside an existing report.json, the chooser's answer concerned
                // "report", so the question is put again for the real target.
                if (!replace) replace = co_await dialogs->confirmReplace(QFileInfo(path).fileName());
                if (!replace) continue;
            }
            // With replace false, a file created since the exists check makes the open fail, and
            // the person gets writeFailed instead of an overwrite.
            if (!writeExportFile(path, bytes, replace)) {
                log::warn(kSettingsImportExportServiceTag + QStringLiteral("export could not write the chosen file"));
                co_return SettingsExportResult::writeFailed;
            }
            co_return SettingsExportResult::success;
        }
        co_return SettingsExportResult::cancelled;
    } catch (const std::exception& e) {
        log::warn(kSettingsImportExportServiceTag + QStringLiteral("export failed: ") + QString::fromUtf8(e.what()));
        co_return SettingsExportResult::failed;
    }
}

Task<SettingsImportResult> SettingsImportExportService::importSettings(SettingsFileDialogs* dialogs, QString title) {
    if (!dialogs) co_return SettingsImportFailed{};
    std::optional<QByteArray> bytes;
    try {
        const QString shownTitle = title.isEmpty() ? QStringLiteral("Import QuorbixNet settings") : title;
        // The reader may return one byte more than the limit. That byte lets importBytes tell a
        // file of exactly 1048576 bytes, which is accepted, from a longer one.
        bytes = co_await dialogs->chooseOpenFile(shownTitle, kMaxFileBytes);
    } catch (const std::exception& e) {
        log::warn(kSettingsImportExportServiceTag + QStringLiteral("import could not read the file: ") + QString::fromUtf8(e.what()));
        co_return SettingsImportFailed{};
    }
    if (!bytes) co_return SettingsImportCancelled{};
    SettingsImportResult result = co_await importBytes(std::move(*bytes));
    co_return result;
}

std::optional<SettingsImportModePairProblem> SettingsImportExportService::validateAndNormalizeModePair(Json& imported) {
    const bool hasIndex = imported.contains("proxyTypeIndex");
    const bool hasFlag = imported.contains("directPriority");
    // Dropped before any return, so a file holding only this flag counts as having no pair, and
    // the device's routing mode stays as it is.
    imported.erase("directPriorityDormant");
    if (!hasIndex && !hasFlag) return std::nullopt;
    // A lone flag is refused rather than combined with the device's index, which the file knows
    // nothing about.
    if (!hasIndex) return SettingsImportModePairProblem::subOptionWithoutIndex;
    const Json& index = imported["proxyTypeIndex"];
    if (!isInteger(index)) return SettingsImportModePairProblem::indexNotAnInteger;
    if (hasFlag && !imported["directPriority"].is_boolean()) return SettingsImportModePairProblem::subOptionNotABoolean;
    if (!hasFlag) imported["directPriority"] = false;
    imported["directPriorityDormant"] = false;
    const qint64 raw = index.get<qint64>();
    // Tested at 64 bits, before the cast to int below: 4294967296 could otherwise wrap to 0 and
    // pass.
    if (raw < 0 || raw > 1) return SettingsImportModePairProblem::indexOutOfRange;
    const std::optional<RoutingModeCoercionReason> problem =
        RoutingModeCodec::wirePairProblem(imported["directPriority"].get<bool>(), int(raw));
    if (!problem) return std::nullopt;
    return *problem == RoutingModeCoercionReason::contradictoryWirePair ? SettingsImportModePairProblem::contradictoryPair
                                                                        : SettingsImportModePairProblem::indexOutOfRange;
}

void SettingsImportExportService::sanitizeRules(SavedSettings& s) {
    QStringList urls;
    QList<CustomRuleAction> actions;
    QSet<QString> seen;
    for (qsizetype i = 0; i < s.customRuleUrls.size(); ++i) {
        // Read at the position in the original list, before any URL is dropped. If the second of
        // three URLs goes, the third one's action is read at index 2 and stored at index 1, still
        // beside its URL. URLs beyond the end of the action list get a default.
        const CustomRuleAction action =
            i < s.customRuleActions.size() ? s.customRuleActions[i] : defaultActionForCustomRuleUrl(s.customRuleUrls[i]);
        const QString url = s.customRuleUrls[i].trimmed();
        // The tests are case-sensitive and want the suffix at the very end, so a URL ending in
        // .SRS, or with a query after .srs, is dropped without a message.
        if (url.isEmpty() || !url.endsWith(QLatin1String(".srs"))) continue;
        if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) continue;
        // The first occurrence wins, together with its action.
        if (seen.contains(url)) continue;
        seen.insert(url);
        urls.append(url);
        actions.append(action);
    }
    s.customRuleUrls = urls;
    s.customRuleActions = actions;
    // Rebuilt from the surviving actions, so the inverses parsed from the file or the device are
    // not kept.
    s.customRuleInverses.clear();
    for (CustomRuleAction a : actions) s.customRuleInverses.append(a != CustomRuleAction::direct);
}

// Failed covers size, encoding, loading and saving; Invalid covers text that decodes but holds no
// usable settings object.
Task<SettingsImportResult> SettingsImportExportService::importBytes(QByteArray bytes) {
    if (bytes.size() > kMaxFileBytes) {
        log::warn(kSettingsImportExportServiceTag + QStringLiteral("import refused: the file is larger than ") + QString::number(kMaxFileBytes) +
                  QStringLiteral(" bytes"));
        co_return SettingsImportFailed{};
    }
    // Stateless makes a character cut off at the end of the data an error, instead of holding it
    // back for a next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode is lazy and does its work on conversion to QString, so hasError below has an answer
    // only after this line.
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) co_return SettingsImportFailed{};
    const std::optional<Json> root = parseJson(text.toUtf8());
    if (!root || !root->is_object()) co_return SettingsImportInvalid{};

    Json imported;
    bool rulesFile = false;
    if (root->contains("settings") && (*root)["settings"].is_object()) {
        imported = (*root)["settings"];
        // Comparing JSON values means a type that is a number or an object is merely unequal, and
        // does not throw outside the try block.
        rulesFile = root->value("type", Json()) == Json(kRulesType);
    } else if (root->contains("customRuleUrls") || root->contains("domainRules") || root->contains("proxyTypeIndex") ||
               root->contains("enableDomainRules")) {
        imported = *root;  // a bare settings object counts as a full file
    }
    // Also catches a document with none of the known shapes, for which imported is still null.
    if (!imported.is_object() || imported.empty()) co_return SettingsImportInvalid{};

    try {
        // Only what an export of this type writes, plus the Direct Priority flag for the pair check.
        Json taken = Json::object();
        const QStringList& never = neverImportedKeys();
        for (auto it = imported.begin(); it != imported.end(); ++it) {
            const QString key = toQString(it.key());
            const bool pairKey = key == QLatin1String("directPriority") || key == QLatin1String("directPriorityDormant");
            if (never.contains(key) && !pairKey) continue;
            // The counterpart of exportedSettings for the receiving side: a key written into a
            // file by hand has to pass here too. Change the two filters together.
            const bool exported = rulesFile ? rulesOnlyKeys().contains(key)
                                            : !isSecretKey(key) && !proxyChainKeys().contains(key) &&
                                                  !remoteConfigOnlyKeys().contains(key) && !deviceLocalKeys().contains(key) &&
                                                  key != QLatin1String(SavedSettings::kStoreFailureFallbackKey);
            // A rules file with directPriority is refused further down: proxyTypeIndex is not
            // among the rules keys, so the flag arrives without its index.
            if (exported || pairKey) taken[it.key()] = it.value();
        }
        if (const auto problem = validateAndNormalizeModePair(taken)) {
            log::warn(kSettingsImportExportServiceTag + QStringLiteral("import REFUSED — routing wire pair problem: ") +
                      settingsImportModePairProblemName(*problem) + QStringLiteral(". Nothing was merged."));
            co_return SettingsImportInvalidModePair{*problem};
        }
        const SavedSettings current = co_await _settings.loadSettings();
        // A fallback holds defaults because the store could not be read. Saving a merge over it
        // would replace the stored settings missing from the file with defaults.
        if (current.isStoreFailureFallback) co_return SettingsImportFailed{};
        // Fetched before the next suspension, because a later load overwrites it.
        const ForcedPersistencePolicy policy = _settings.forcePolicyAtLastLoad();
        Json merged = current.toJson();
        // Values are replaced whole, lists included: a file with one custom rule URL replaces the
        // device's list and does not extend it. Keys missing from the file keep their current
        // value.
        for (auto it = taken.begin(); it != taken.end(); ++it) merged[it.key()] = it.value();
        SavedSettings next = SavedSettings::fromJson(merged);
        // Runs on the merged settings, so rule URLs that were already on the device are held to
        // the same tests as those from the file.
        sanitizeRules(next);
        const SettingsWriteResult written = co_await _appState.updateAndSaveSettings(next, SettingsWriteOrigin::user, policy);
        if (SettingsWriteResultX::abortsSideEffects(written)) {
            log::warn(kSettingsImportExportServiceTag + QStringLiteral("import save did not land: ") + settingsWriteResultName(written));
            co_return SettingsImportFailed{};
        }
        const std::optional<SavedSettings> stored = _appState.publishedSettings();
        // The published copy is preferred, so the caller gets what the host holds after the save;
        // next is used only when nothing was published.
        SavedSettings landed = stored ? *stored : next;
        // The settings are stored but their upload is not marked as pending. If re-arming fails,
        // or there is no sync service, the import still stands and the result says the upload is
        // not armed.
        if (written == SettingsWriteResult::appliedButSyncMarkerFailed) {
            const bool armed = _sync ? co_await _sync->markPendingAndUpload(landed) : false;
            if (!armed) co_return SettingsImportSyncNotArmed{std::move(landed)};
        }
        co_return SettingsImportSuccess{std::move(landed)};
    } catch (const std::exception& e) {
        log::warn(kSettingsImportExportServiceTag + QStringLiteral("import failed: ") + QString::fromUtf8(e.what()));
        co_return SettingsImportFailed{};
    }
}

} // namespace qn
