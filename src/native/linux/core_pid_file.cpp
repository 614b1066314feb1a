/*
 * Records a started core in a JSON file and later decides whether a live process is still that
 * core. recordOf() takes the identity from /proc, writeCoreRecord() and readCoreRecord() carry it
 * through the file, and isRecordedCore() compares it with the running process. The kernel reuses
 * pids, so start time, owner and executable must match as well.
 */
#include "native/linux/core_pid_file.h"
#include "core/platform/regular_file.h"

#include "core/json/json.h"
#include "native/linux/private_file.h"

#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace qn::native::linux_host {

namespace {
constexpr qint64 kMaxProcFileBytes = 64 * 1024;

QByteArray readSmall(const QString& path) {
    QFile f(path);
    if (!files::openRegularForRead(f)) return {};
    return f.read(kMaxProcFileBytes);
}

struct ProcStat {
    char state = 0;
    quint64 startTime = 0;
};

std::optional<ProcStat> procStat(qint64 pid) {
    const QByteArray stat = readSmall(QString("/proc/%1/stat").arg(pid));
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    // Skipping two characters passes ") ", so field N lands at index N - 3: the state at 0 and the
    // start time at 19, which is why 20 entries are needed.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is the state (field 3); the start time is field 22.
    if (fields.size() < 20 || fields[0].isEmpty()) return std::nullopt;
    bool ok = false;
    ProcStat out{fields[0][0], fields[19].toULongLong(&ok)};
    if (!ok) return std::nullopt;
    return out;
}

std::optional<uint> realUid(qint64 pid) {
    for (const QByteArray& line : readSmall(QString("/proc/%1/status").arg(pid)).split('\n')) {
        if (!line.startsWith("Uid:")) continue;
        // The values are separated by tabs; simplified() turns these into single blanks for the
        // split. The first number is the real uid.
        const QList<QByteArray> f = line.simplified().split(' ');
        bool ok = false;
        const uint uid = f.size() > 1 ? f[1].toUInt(&ok) : 0;
        if (ok) return uid;
    }
    return std::nullopt;
}

QString executableOf(qint64 pid) {
    const QByteArray link = QFile::encodeName(QString("/proc/%1/exe").arg(pid));
    char buf[4096];
    // readlink() adds no terminator, so the returned length sets the end of the path.
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
    if (n > 0) {
        QString exe = QFile::decodeName(QByteArray(buf, int(n)));
        if (exe.endsWith(" (deleted)")) exe.chop(10);  // upgraded on disk while it ran
        return exe;
    }
    // A core with file capabilities hides its executable link; its command line stays readable.
    const QByteArray cmdline = readSmall(QString("/proc/%1/cmdline").arg(pid));
    // Arguments end with a NUL byte, so this is the first one. Only an absolute path is accepted,
    // as a relative one would be resolved against our own working directory.
    const QString argv0 = QFile::decodeName(cmdline.left(int(cmdline.indexOf('\0'))));
    return argv0.startsWith('/') ? QFileInfo(argv0).canonicalFilePath() : QString();
}
} // namespace

std::optional<CoreRecord> recordOf(qint64 pid, const QString& program) {
    const auto stat = procStat(pid);
    if (pid <= 0 || !stat) return std::nullopt;
    // The path is made canonical because the /proc link is already resolved; a path through a
    // symbolic link would not compare equal.
    return CoreRecord{pid, stat->startTime, QFileInfo(program).canonicalFilePath()};
}

bool writeCoreRecord(const QString& path, const CoreRecord& record) {
    Json j = Json::object();
    j["pid"] = record.pid;
    j["startTime"] = record.startTime;
    j["executable"] = toStd(record.executable);
    return writePrivateFile(path, dumpJsonBytes(j));
}

std::optional<CoreRecord> readCoreRecord(const QString& path) {
    QFile f(path);
    if (!files::openRegularForRead(f)) return std::nullopt;
    const auto j = parseJson(f.read(kMaxProcFileBytes));
    if (!j || !j->is_object()) return std::nullopt;
    const auto pid = readInt(*j, "pid");
    const auto start = j->find("startTime");
    const auto exe = readString(*j, "executable");
    // The start time must be an unsigned number, as writeCoreRecord() stores it, and pids up to 1
    // are refused, so a damaged file never yields a record for init.
    if (!pid || *pid <= 1 || start == j->end() || !start->is_number_unsigned() || !exe || exe->isEmpty())
        return std::nullopt;
    return CoreRecord{*pid, start->get<quint64>(), *exe};
}

bool processAlive(const CoreRecord& record) {
    const auto stat = procStat(record.pid);
    // A different start time means the pid now belongs to another process. A zombie ('Z') keeps
    // its /proc entry until it is reaped, so the entry alone does not prove life.
    return stat && stat->startTime == record.startTime && stat->state != 'Z' && stat->state != 'X';
}

bool isRecordedCore(const CoreRecord& record) {
    if (record.pid == ::getpid() || !processAlive(record)) return false;
    // An unreadable uid is an empty optional, which equals no number, so the process is not taken
    // for the core.
    if (realUid(record.pid) != ::getuid()) return false;
    return executableOf(record.pid) == record.executable;
}

} // namespace qn::native::linux_host
