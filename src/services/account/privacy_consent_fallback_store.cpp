/*
 * Keeps the privacy consent as a small JSON record in a file of its own in the application support
 * directory. Writing goes through a temporary file and a rename; reading gathers the valid records
 * of the candidate directories and returns the newest. Each completed read also sets two flags, so
 * a caller can tell "no record" from "could not find out". Files that cannot be records are
 * renamed aside, not deleted. The methods return tasks but do their work without suspending.
 */
#include "services/account/privacy_consent_fallback_store.h"

#include "core/json/json.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "core/platform/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace qn {

namespace {
std::optional<QString> defaultDirectory() {
    const QString dir = paths::appSupportDir();
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

enum class ReadOutcome { missing, record, notARecord, unreadable };
} // namespace

PrivacyConsentFallbackStore::PrivacyConsentFallbackStore(DirectoryProvider directory, Clock& clock)
    : _directory(directory ? std::move(directory) : DirectoryProvider(defaultDirectory)), _clock(clock) {}

PrivacyConsentFallbackStore::Candidates PrivacyConsentFallbackStore::candidateDirectories() const {
    Candidates out;
    try {
        const auto dir = _directory();
        // An empty path must not get through: joined with a slash and the file name it would point
        // into the root directory.
        if (!dir || dir->isEmpty()) return out;
        out.directories << QDir::cleanPath(*dir);
        out.complete = true;
    } catch (...) {
        out = {};
    }
    out.directories.removeDuplicates();  // one candidate per normalised path, first kept
    return out;
}

bool PrivacyConsentFallbackStore::writeToDirectory(const QString& directory, const QByteArray& text) const {
    const QString target = directory + QLatin1Char('/') + QLatin1String(kFileName);
    const QString temp = target + QStringLiteral(".tmp");
    bool tempNamed = false;
    try {
        if (!QDir().mkpath(directory)) return false;
        // Set only once the directory exists, so the cleanup below runs only when the temporary
        // file may have been created.
        tempNamed = true;
        QFile file(temp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("open");
        // The steps depend on their order: flush empties Qt's buffer into the kernel, and fsync
        // then forces it to disk. Renaming without the fsync could leave an empty or partial
        // record after a power loss.
        if (file.write(text) != text.size() || !file.flush() || ::fsync(file.handle()) != 0)
            throw std::runtime_error("write");
        file.close();
        // On POSIX this replaces an existing target in one step, so a reader sees either the old
        // record or the new one, whole. QFile::rename would refuse to overwrite the target.
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0)
            throw std::runtime_error("rename");
        return true;
    } catch (...) {
        if (tempNamed && QFileInfo::exists(temp)) QFile::remove(temp);
        return false;
    }
}

Task<bool> PrivacyConsentFallbackStore::writeConsent(bool granted, std::optional<qint64> updatedAtMs) {
    // Every step below is synchronous, so writes land strictly in call order.
    Json record = Json::object();
    record["privacy_consent_granted"] = granted;
    // This stamp decides which record wins on reading, so a caller that passes its own must use
    // epoch milliseconds like the clock.
    record["privacy_consent_updated_at_ms"] = updatedAtMs.value_or(_clock.epochMs());
    const QByteArray text = dumpJsonBytes(record);
    const Candidates candidates = candidateDirectories();
    bool any = false;
    // The write stands before the "or" on purpose: the other way round, the first success would
    // skip the remaining directories.
    for (const QString& dir : candidates.directories) any = writeToDirectory(dir, text) || any;
    co_return any;
}

// There is nothing to wait for, as writeConsent leaves no work behind when it finishes.
Task<> PrivacyConsentFallbackStore::flushPendingIo() { co_return; }

void PrivacyConsentFallbackStore::renameCorruptFileIfPossible(const QString& path) const {
    if (!QFileInfo::exists(path)) return;
    // The time in the name keeps files set aside earlier from being overwritten. Once renamed, the
    // file no longer turns up in later reads.
    const QString aside = path + QStringLiteral(".corrupt.") + QString::number(_clock.epochMs());
    std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData());
}

Task<std::optional<PrivacyConsentFallbackRecord>> PrivacyConsentFallbackStore::readConsent() {
    const Candidates candidates = candidateDirectories();
    // Stays true when a file is missing or corrupt, since both are clear findings. It turns false
    // when something is there but cannot be read.
    bool resolved = candidates.complete && !candidates.directories.isEmpty();
    const bool supportUnresolved = !candidates.complete;
    std::vector<PrivacyConsentFallbackRecord> records;
    for (const QString& dir : candidates.directories) {
        const QString target = dir + QLatin1Char('/') + QLatin1String(kFileName);
        const QFileInfo info(target);
        // exists() follows links and is false for a dangling one. The link test keeps such an
        // entry from passing as "no file"; opening it fails below and the read counts as
        // unresolved.
        if (!info.exists() && !info.isSymLink()) continue;
        QFile file(target);
        // Non-blocking and regular only: a FIFO here must not stall start-up; it reads as unreadable.
        if (info.isDir() || !files::openRegularForRead(file)) {
            resolved = false;
            continue;
        }
        const auto bytes = readAllCapped(file, kMaxFileBytes);
        file.close();
        if (!bytes) {
            // No bytes can mean too large or a read error, and the size tells them apart: only an
            // oversized file is set aside, while a read error leaves it in place for another try.
            if (file.size() > kMaxFileBytes) renameCorruptFileIfPossible(target);  // too large to be a record
            else resolved = false;
            continue;
        }
        // Stateless makes a sequence cut off at the end count as an error instead of being held
        // back for a further call.
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = strict.decode(*bytes);
        const auto json = strict.hasError() ? std::nullopt : parseJson(decoded.toUtf8());
        const Json* granted = json && json->is_object() && json->contains("privacy_consent_granted")
                                  ? &(*json)["privacy_consent_granted"]
                                  : nullptr;
        // Only a real JSON boolean is accepted as consent; the text "true" or the number 1 makes
        // the file corrupt.
        if (!granted || !granted->is_boolean()) {
            renameCorruptFileIfPossible(target);
            continue;
        }
        PrivacyConsentFallbackRecord record;
        record.granted = granted->get<bool>();
        // A missing or non-integer stamp does not void the consent; the record merely ranks behind
        // the stamped ones.
        if (json->contains("privacy_consent_updated_at_ms") && (*json)["privacy_consent_updated_at_ms"].is_number_integer())
            record.updatedAtMs = (*json)["privacy_consent_updated_at_ms"].get<qint64>();
        records.push_back(record);
    }
    // Both flags are set before the early return, so they also describe a read that found no
    // record.
    _lastReadResolved = resolved;
    _supportPathUnresolved = supportUnresolved;
    if (records.empty()) co_return std::nullopt;
    // Newest first; a record without a stamp after any stamped one.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        // Two records without a stamp compare as equal, which the ordering requires, and the
        // stable sort then keeps their directory order. Stamps 200, none and 300 come out as 300,
        // 200, none.
        if (!a.updatedAtMs || !b.updatedAtMs) return a.updatedAtMs.has_value() && !b.updatedAtMs.has_value();
        return *a.updatedAtMs > *b.updatedAtMs;
    });
    PrivacyConsentFallbackRecord newest = records.front();
    co_return newest;
}

} // namespace qn
