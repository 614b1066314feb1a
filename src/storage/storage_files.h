#pragma once
// File rules shared by the preferences file and the key-value store: where private state may
// live, the mode it has, and what happens to broken and left-over files. Failures throw
// FileSystemError carrying the real errno.
#include <QString>
#include <QStringList>

namespace qn::storage_files {

// Broken copies kept per file; older ones are deleted when a new one is set aside.
inline constexpr int kKeptCorruptCopies = 3;
// A writer's temporary file untouched this long belongs to a write that was killed.
inline constexpr qint64 kStaleTempAgeMs = 5 * 60 * 1000;

// The one policy for a directory that holds private state: missing components are created with
// mode 0700, symbolic links are resolved, the directory must belong to this user, and group and
// other bits are removed from it. Answers the resolved path. Without `create`, a missing
// directory is answered unchanged.
QString resolvePrivateDataDir(const QString& dir, bool create);

// Removes group and other bits from a regular file of this user; a missing file is fine.
void tightenFileMode(const QString& file);

// Renames `file` to `file.corrupt.<epochMs>` with mode 0600, moves each companion suffix
// (such as "-wal") along to `file.corrupt.<epochMs><suffix>`, and keeps only the newest
// kKeptCorruptCopies copies. Answers the new name; a missing file answers an empty text.
QString setAsideCorrupt(const QString& file, qint64 epochMs, const QStringList& companions = {});

// Deletes the temporary files that writes of `fileName` (and of its backup and forensic copy)
// leave in `dir` when they are killed, when older than kStaleTempAgeMs at `nowMs`. Only
// regular files of this user are touched. Answers how many were removed.
int removeStaleWriterTemps(const QString& dir, const QString& fileName, qint64 nowMs);

} // namespace qn::storage_files
