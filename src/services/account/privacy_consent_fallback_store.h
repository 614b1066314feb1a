#pragma once
// A second copy of the privacy consent in a file of its own, so that the answer survives a lost or
// damaged preferences file. Writes go through a temporary file that is flushed and renamed over the
// target; a file that is not a valid record is set aside as "<name>.corrupt.<ms>". After each read
// two flags tell whether "nothing stored" is certain or the store could not tell.
#include "core/async/task.h"
#include "core/time/clock.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace qn {

struct PrivacyConsentFallbackRecord {
    bool granted = false;
    std::optional<qint64> updatedAtMs;
};

class PrivacyConsentFallbackStore {
public:
    static constexpr const char* kFileName = "privacy_consent_fallback.json";
    // A record is a few dozen bytes; anything much larger is not one.
    static constexpr qint64 kMaxFileBytes = 64 * 1024;

    // The application-support directory; nullopt (or a throw) when it cannot be obtained.
    using DirectoryProvider = std::function<std::optional<QString>()>;

    PrivacyConsentFallbackStore(DirectoryProvider directory, Clock& clock);

    // True when a candidate directory now holds the record; the stamp defaults to now.
    Task<bool> writeConsent(bool granted, std::optional<qint64> updatedAtMs = std::nullopt);
    // The newest valid record among the candidates, or nullopt; sets the two flags below.
    Task<std::optional<PrivacyConsentFallbackRecord>> readConsent();
    // Completes once every file operation queued so far has finished.
    Task<> flushPendingIo();

    bool lastReadResolved() const { return _lastReadResolved; }
    bool supportPathUnresolved() const { return _supportPathUnresolved; }

private:
    struct Candidates {
        bool complete = false;
        QStringList directories;
    };
    Candidates candidateDirectories() const;
    bool writeToDirectory(const QString& directory, const QByteArray& text) const;
    void renameCorruptFileIfPossible(const QString& path) const;

    DirectoryProvider _directory;
    Clock& _clock;
    bool _lastReadResolved = true;
    bool _supportPathUnresolved = false;
};

} // namespace qn
