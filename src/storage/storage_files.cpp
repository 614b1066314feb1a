/*
 * Keeps private state on disk private and tidy through POSIX calls: it resolves and locks down the
 * data directory, strips group and other bits from files, moves broken files aside and deletes
 * temporary files that killed writes left. Failures the caller must know about become
 * FileSystemError built from errno, while pruning and tightening of copies set aside swallow
 * theirs. Deletions go through ownRegularFile first, so symbolic links and other users' files stay
 * where they are.
 */
#include "storage/storage_files.h"

#include "exceptions/storage_errors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qn::storage_files {

namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// Uses lstat, so a symbolic link is judged as a link and refused instead of being followed. On
// success st holds the file's data, which removeStaleWriterTemps reads for the age.
bool ownRegularFile(const QString& path, struct stat& st) {
    return ::lstat(nativePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// mkdir -p where every component this creates gets mode 0700.
void makePrivateDirs(const QString& dir) {
    // Expects an absolute path: "/a/b" splits into "a" and "b", and the loop puts the slashes
    // back, making "/a" and then "/a/b".
    const QStringList parts = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& part : parts) {
        prefix += QLatin1Char('/') + part;
        // EEXIST covers both components that were there before and ones another process creates at
        // the same moment; their mode is left as it is.
        if (::mkdir(nativePath(prefix).constData(), 0700) != 0 && errno != EEXIST)
            throw FileSystemError::fromErrno(QStringLiteral("Cannot create storage directory"), prefix, errno);
    }
}

} // namespace

QString resolvePrivateDataDir(const QString& dir, bool create) {
    // A relative path would depend on the working directory. No system call has failed here, so
    // EINVAL is supplied by hand.
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        throw FileSystemError::fromErrno(QStringLiteral("Storage directory is not an absolute path"), dir, EINVAL);
    const QString clean = QDir::cleanPath(dir);
    struct stat st {};
    if (::stat(nativePath(clean).constData(), &st) != 0) {
        if (errno != ENOENT) throw FileSystemError::fromErrno(QStringLiteral("Cannot inspect storage directory"), clean, errno);
        if (!create) return clean;
        makePrivateDirs(clean);
    }
    // realpath needs an existing path, so it runs after the creation step. With a null buffer it
    // allocates the result, which is freed once decodeName has copied it.
    char* real = ::realpath(nativePath(clean).constData(), nullptr);
    if (!real) throw FileSystemError::fromErrno(QStringLiteral("Cannot resolve storage directory"), clean, errno);
    const QString resolved = QFile::decodeName(real);
    std::free(real);
    const QByteArray r = nativePath(resolved);
    // A second stat is needed because st is not filled when the directory has just been created.
    // The checks below judge the resolved path, the one the caller gets.
    if (::stat(r.constData(), &st) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot inspect storage directory"), resolved, errno);
    if (!S_ISDIR(st.st_mode))
        throw FileSystemError::fromErrno(QStringLiteral("Storage path is not a directory"), resolved, ENOTDIR);
    if (st.st_uid != ::geteuid())
        throw FileSystemError::fromErrno(QStringLiteral("Storage directory belongs to another user (uid %1)").arg(st.st_uid),
                                         resolved, EACCES);
    // Owner access is added and the special bits are kept: 0755 becomes 0700 and 02750 becomes
    // 02700. A directory without group and other bits is not touched, even if the owner lacks
    // some.
    if ((st.st_mode & 077) != 0 && ::chmod(r.constData(), (st.st_mode & 07700) | 0700) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot make storage directory private"), resolved, errno);
    return resolved;
}

void tightenFileMode(const QString& file) {
    struct stat st {};
    if (::lstat(nativePath(file).constData(), &st) != 0) {
        if (errno == ENOENT) return;
        throw FileSystemError::fromErrno(QStringLiteral("Cannot inspect file"), file, errno);
    }
    // Links, other users' files and files already private are passed over silently, not reported
    // as errors.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return;
    // The mask only removes bits: 0644 becomes 0600 and 0444 becomes 0400.
    if (::chmod(nativePath(file).constData(), st.st_mode & 0700) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot make file private"), file, errno);
}

namespace {

void pruneCorruptCopies(const QString& file) {
    const QFileInfo info(file);
    const QDir dir = info.absoluteDir();
    // The file name is escaped so that its dots match only dots. Up to 18 digits always fit a
    // qint64, and the optional tail catches companions such as "-wal".
    const QRegularExpression copy(QLatin1Char('^') + QRegularExpression::escape(info.fileName()) +
                                  QStringLiteral(R"(\.corrupt\.(\d{1,18})(-[a-z]+)?$)"));
    // Sorted newest first. A copy and its companions share one stamp, so they are kept or deleted
    // together.
    std::map<qint64, QStringList, std::greater<>> byStamp;
    const auto names = dir.entryList({info.fileName() + QStringLiteral(".corrupt.*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const auto m = copy.match(name);
        if (m.hasMatch()) byStamp[m.captured(1).toLongLong()] << name;
    }
    int kept = 0;
    for (const auto& [stamp, group] : byStamp) {
        // Counts stamps, not files: with stamps 500, 400, 300 and 200, only the files of 200 are
        // deleted.
        if (kept++ < kKeptCorruptCopies) continue;
        for (const QString& name : group) {
            struct stat st {};
            const QString path = dir.filePath(name);
            if (ownRegularFile(path, st)) ::unlink(nativePath(path).constData());
        }
    }
}

// Runs after a rename that has already succeeded, so a failed mode change must not make the whole
// operation look failed.
void makePrivateBestEffort(const QString& path) {
    try {
        tightenFileMode(path);
    } catch (...) {
    }
}

// lstat also finds a dangling link, so setAsideCorrupt does not pick a name whose entry rename
// would replace.
bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

} // namespace

QString setAsideCorrupt(const QString& file, qint64 epochMs, const QStringList& companions) {
    if (!exists(file)) return {};
    // Two copies in the same millisecond must not overwrite each other.
    QString target;
    // If the copy for stamp 1000 exists, 1001 is tried next, so the name may carry a later stamp
    // than epochMs.
    for (qint64 stamp = epochMs;; ++stamp) {
        target = file + QStringLiteral(".corrupt.") + QString::number(stamp);
        if (!exists(target)) break;
    }
    if (::rename(nativePath(file).constData(), nativePath(target).constData()) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot set aside broken file"), file, errno);
    makePrivateBestEffort(target);
    // Companions take the stamp finally chosen for the main file, which lets pruning group them.
    // One that cannot be moved stays in place without an error.
    for (const QString& suffix : companions) {
        const QString from = file + suffix;
        if (!exists(from)) continue;
        if (::rename(nativePath(from).constData(), nativePath(target + suffix).constData()) == 0)
            makePrivateBestEffort(target + suffix);
    }
    // Runs after the renames so that the new copy counts among those kept.
    pruneCorruptCopies(file);
    return target;
}

namespace {

// Rejects an empty run, so a name with two dots in a row between its numbers does not match. Only
// ASCII digits count.
bool isDigitRun(QStringView s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Temporary names of the atomic writer (<file>.<32 lower hex>.tmp) and of the repair's atomic
// replace (<file>[.bak|.corrupt].tmp.<n>.<n>.<n>), with one final newline allowed as it always was.
// Plain string code: a pattern would load the regular expression engine at every start.
bool isWriterTempName(QStringView name, QStringView fileName) {
    if (!name.startsWith(fileName)) return false;
    QStringView rest = name.sliced(fileName.size());
    if (rest.endsWith(u'\n')) rest.chop(1);
    // 37 is one dot, 32 hex digits and the four characters of ".tmp"; the range checked is
    // positions 1 to 32.
    if (rest.size() == 37 && rest.startsWith(u'.') && rest.endsWith(u".tmp") &&
        std::all_of(rest.begin() + 1, rest.begin() + 33,
                    [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }))
        return true;
    if (rest.startsWith(u".bak"))
        rest = rest.sliced(4);
    else if (rest.startsWith(u".corrupt"))
        rest = rest.sliced(8);
    if (!rest.startsWith(u".tmp.")) return false;
    // For a rest of ".bak.tmp.12.3.4" the marker is cut first, then ".tmp.", leaving "12.3.4",
    // which splits into the three runs required.
    const QList<QStringView> numbers = rest.sliced(5).split(u'.');
    return numbers.size() == 3 && std::all_of(numbers.begin(), numbers.end(), isDigitRun);
}

} // namespace

int removeStaleWriterTemps(const QString& dir, const QString& fileName, qint64 nowMs) {
    // Listed without name filters, which Qt would turn into regular expressions too.
    QStringList temps;
    // Matches are collected before anything is deleted, so the directory does not change under the
    // iterator.
    for (QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System); it.hasNext();) {
        const QString path = it.next();
        if (isWriterTempName(it.fileName(), fileName)) temps << path;
    }
    int removed = 0;
    for (const QString& path : temps) {
        struct stat st {};
        if (!ownRegularFile(path, st)) continue;
        const qint64 modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        // A file exactly 300000 ms old is removed. One modified after nowMs has a negative age and
        // stays.
        if (nowMs - modifiedMs < kStaleTempAgeMs) continue;
        if (::unlink(nativePath(path).constData()) == 0) ++removed;
    }
    return removed;
}

} // namespace qn::storage_files
