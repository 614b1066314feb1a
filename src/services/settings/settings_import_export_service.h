#pragma once
// Settings to a JSON file and back. An export writes the working copy's keys of one scope (rules
// only, or everything but device-local, remote-only, secret-like and proxy-chain keys); an import
// takes only the keys an export of the file's type writes, checks the routing pair, merges the
// file over the stored settings and saves them as a person's edit.
#include "core/async/task.h"
#include "core/json/json.h"
#include "models/saved_settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace qn {

class SettingsHost;
class Clock;
class SettingsService;
class UserSettingsSyncService;

// Where a save goes, and whether the chooser itself already asked about replacing a file there.
struct SavePathChoice {
    QString path;
    bool replaceAsked = false;
};

// The desktop's file dialogs, as the import and export use them.
class SettingsFileDialogs {
public:
    virtual ~SettingsFileDialogs() = default;
    // The chosen path; none when the user cancelled. Throws when no dialog can be shown.
    virtual Task<std::optional<SavePathChoice>> chooseSavePath(QString title, QString proposedName) = 0;
    // Asks whether the existing file `fileName` may be replaced; false also when nobody can be asked.
    virtual Task<bool> confirmReplace(QString fileName) = 0;
    // The chosen file's content, up to maxBytes + 1 bytes; none when cancelled. Throws on failure.
    virtual Task<std::optional<QByteArray>> chooseOpenFile(QString title, qint64 maxBytes) = 0;
};

enum class SettingsExportScope { full, rulesOnly };
// writeFailed: the chosen file could not be written (the person can choose another place).
enum class SettingsExportResult { success, failed, cancelled, writeFailed };

enum class SettingsImportModePairProblem {
    subOptionWithoutIndex,
    indexNotAnInteger,
    subOptionNotABoolean,
    contradictoryPair,
    indexOutOfRange,
};
QString settingsImportModePairProblemName(SettingsImportModePairProblem problem);

struct SettingsImportSuccess { SavedSettings settings; };
struct SettingsImportSyncNotArmed { SavedSettings settings; };
struct SettingsImportInvalidModePair { SettingsImportModePairProblem problem; };
struct SettingsImportInvalid {};
struct SettingsImportFailed {};
struct SettingsImportCancelled {};
using SettingsImportResult = std::variant<SettingsImportSuccess, SettingsImportSyncNotArmed, SettingsImportInvalidModePair,
                                          SettingsImportInvalid, SettingsImportFailed, SettingsImportCancelled>;

class SettingsImportExportService {
public:
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    SettingsImportExportService(SettingsService& settings, SettingsHost& appState, Clock& clock, UserSettingsSyncService* sync = nullptr)
        : _settings(settings), _appState(appState), _clock(clock), _sync(sync) {}

    // The dialog's title is the caller's, in the person's language (English when none is given).
    Task<SettingsExportResult> exportSettings(SavedSettings settings, SettingsExportScope scope, SettingsFileDialogs* dialogs,
                                              QString title = {});
    Task<SettingsImportResult> importSettings(SettingsFileDialogs* dialogs, QString title = {});

    // The pieces, for the file's own tests.
    static const QStringList& rulesOnlyKeys();
    static const QStringList& proxyChainKeys();
    // Keys an import never takes: they describe this device, not a preference to carry over.
    static const QStringList& neverImportedKeys();
    static bool isSecretKey(const QString& key);
    // The file object (app, type, schemaVersion, exportedAt, settings).
    Json buildExportDocument(const SavedSettings& settings, SettingsExportScope scope) const;
    QString proposedFileName(SettingsExportScope scope) const;
    // Writes to the chosen path; ".json" is appended when missing, and then never replaces a file.
    // Replaces an existing file only when `replace`; otherwise the file must be new.
    static bool writeExportFile(const QString& path, const QByteArray& bytes, bool replace);
    // Everything after the file is read: decoding, filtering, checks, merge and save.
    Task<SettingsImportResult> importBytes(QByteArray bytes);
    // Changes the map in place; a problem means nothing may be merged.
    static std::optional<SettingsImportModePairProblem> validateAndNormalizeModePair(Json& imported);
    static void sanitizeRules(SavedSettings& settings);

private:
    SettingsService& _settings;
    SettingsHost& _appState;
    Clock& _clock;
    // Re-arms the upload when the save landed without its pending marker.
    UserSettingsSyncService* _sync;
};

} // namespace qn
