#include "storage/key_value_store.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "exceptions/storage_errors.h"
#include "storage/storage_files.h"
#include "storage/storage_reporter.h"
#include "core/time/clock.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <sqlite3.h>

namespace qn {

// ---- SQLite file layer -----------------------------------------------------------------------

SqliteKvBackend::~SqliteKvBackend() { close(); }

namespace {

QString sqliteCodeName(int extended) {
    switch (extended) {
    case SQLITE_CANTOPEN_ISDIR: return QStringLiteral("SQLITE_CANTOPEN_ISDIR");
    case SQLITE_CANTOPEN_SYMLINK: return QStringLiteral("SQLITE_CANTOPEN_SYMLINK");
    case SQLITE_CANTOPEN_FULLPATH: return QStringLiteral("SQLITE_CANTOPEN_FULLPATH");
    case SQLITE_BUSY_RECOVERY: return QStringLiteral("SQLITE_BUSY_RECOVERY");
    case SQLITE_BUSY_SNAPSHOT: return QStringLiteral("SQLITE_BUSY_SNAPSHOT");
    case SQLITE_READONLY_DBMOVED: return QStringLiteral("SQLITE_READONLY_DBMOVED");
    default: break;
    }
    switch (extended & 0xff) {
    case SQLITE_BUSY: return QStringLiteral("SQLITE_BUSY");
    case SQLITE_LOCKED: return QStringLiteral("SQLITE_LOCKED");
    case SQLITE_IOERR: return QStringLiteral("SQLITE_IOERR");
    case SQLITE_FULL: return QStringLiteral("SQLITE_FULL");
    case SQLITE_CANTOPEN: return QStringLiteral("SQLITE_CANTOPEN");
    case SQLITE_READONLY: return QStringLiteral("SQLITE_READONLY");
    case SQLITE_PERM: return QStringLiteral("SQLITE_PERM");
    case SQLITE_AUTH: return QStringLiteral("SQLITE_AUTH");
    case SQLITE_CORRUPT: return QStringLiteral("SQLITE_CORRUPT");
    case SQLITE_NOTADB: return QStringLiteral("SQLITE_NOTADB");
    default: return QStringLiteral("SQLite result");
    }
}

// The database file is created private before SQLite sees it, so that SQLite's journal files,
// which copy its mode, are private too. An existing file and its journals are tightened.
void prepareDatabaseFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) throw FileSystemError::fromErrno(QStringLiteral("Cannot create key-value store"), path, errno);
    // SQLite would block on a FIFO or device put in the file's place.
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw FileSystemError::fromErrno(QStringLiteral("Key-value store is not a regular file"), path, EINVAL);
    for (const char* suffix : {"", "-wal", "-shm"}) storage_files::tightenFileMode(path + QLatin1String(suffix));
}

} // namespace

void SqliteKvBackend::fail(int rc, const QString& what) const {
    const int reported = _db ? sqlite3_extended_errcode(_db) : rc;
    const int extended = (reported & 0xff) == (rc & 0xff) ? std::max(reported, rc) : rc;
    const int primary = extended & 0xff;
    const QString detail = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    const int sys = _db ? sqlite3_system_errno(_db) : 0;
    const QString text = what + QStringLiteral(": ") + detail + QStringLiteral(" (") + sqliteCodeName(extended) +
                         QStringLiteral(", extended code %1)").arg(extended);
    // The operating system's own errno when SQLite has one; otherwise the code only classifies
    // the failure and the text says that no errno was reported.
    auto fsError = [&](int fallback) -> FileSystemError {
        if (sys) return FileSystemError(text, _path, sys, QString::fromLocal8Bit(std::strerror(sys)));
        return FileSystemError(text, _path, fallback, QStringLiteral("no OS error reported"));
    };
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw KeyValueStoreLockedError(text + QStringLiteral(": another connection holds the lock"), _path, EAGAIN,
                                       QString::fromLocal8Bit(std::strerror(EAGAIN)));
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: throw KeyValueStoreCorruptError(text + QStringLiteral(" (") + _path + QLatin1Char(')'));
    case SQLITE_IOERR: throw fsError(EIO);
    case SQLITE_FULL: throw fsError(ENOSPC);
    case SQLITE_CANTOPEN:
        // SQLite reports ENOENT for a refused symbolic link; name the real cause.
        if (extended == SQLITE_CANTOPEN_SYMLINK)
            throw FileSystemError(text + QStringLiteral(": the database file is a symbolic link"), _path, ELOOP,
                                  QString::fromLocal8Bit(std::strerror(ELOOP)));
        if (extended == SQLITE_CANTOPEN_ISDIR)
            throw FileSystemError(text, _path, EISDIR, QString::fromLocal8Bit(std::strerror(EISDIR)));
        throw fsError(EACCES);
    case SQLITE_READONLY: throw fsError(EROFS);
    case SQLITE_PERM:
    case SQLITE_AUTH: throw fsError(EACCES);
    default: throw KeyValueStoreError(text + QStringLiteral(" (") + _path + QLatin1Char(')'));
    }
}

namespace {
bool keysHoldTheirValues(sqlite3* db) {
    bool without = false;
    const auto readSql = [](void* out, int, char** values, char**) {
        *static_cast<bool*>(out) = values[0] && QByteArray(values[0]).toUpper().contains("WITHOUT ROWID");
        return 0;
    };
    sqlite3_exec(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'kv'", readSql, &without, nullptr);
    return without;
}
} // namespace

// Earlier files keep the table without row ids, each value inside its key's entry of the one
// b-tree: finding any key then reads whole every value of megabytes it passes (the product cache,
// the selected product), on every write and every read of one key. A table with row ids keeps the
// values apart from the key index. Both forms take the same statements, so an older version opens
// a moved file as it is. Done once; when another connection holds the lock, at a later open.
void SqliteKvBackend::moveValuesOutOfTheKeyTree(sqlite3* db) {
    if (!keysHoldTheirValues(db)) return;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    int rc = SQLITE_OK;
    if (keysHoldTheirValues(db))
        rc = sqlite3_exec(db,
                          "DROP TABLE IF EXISTS kv_rows;"
                          "CREATE TABLE kv_rows (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
                          "INSERT INTO kv_rows (key, value) SELECT key, value FROM kv;"
                          "DROP TABLE kv;"
                          "ALTER TABLE kv_rows RENAME TO kv;",
                          nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        log::warn(QStringLiteral("[KeyValueStore] the values stay in the older table form for now: ") +
                  QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    // The old table's pages would otherwise double the file until writes reuse them.
    sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
}

void SqliteKvBackend::openSync(const QString& dir) {
    close();
    // Same directory policy as the preferences file: links resolved, ours, private.
    const QString resolved = storage_files::resolvePrivateDataDir(dir, true);
    _path = resolved + QLatin1Char('/') + QLatin1String(kKeyValueStoreFileName);
    prepareDatabaseFile(_path);
    const QByteArray name = QFile::encodeName(_path);
    int rc = sqlite3_open_v2(name.constData(), &_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        try {
            fail(rc, QStringLiteral("Cannot open key-value store"));
        } catch (...) {
            close();
            throw;
        }
    }
    sqlite3_extended_result_codes(_db, 1);
    sqlite3_busy_timeout(_db, 200);
    // WAL with full sync: a committed transaction survives a crash of the process or the machine.
    // A new file gets 64 KiB pages, so that a cache value of megabytes takes a few hundred page
    // writes instead of thousands; an existing file keeps its page size (SQLite reads any).
    const char* setup =
        "PRAGMA page_size=65536;"
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=FULL;"
        "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);";
    rc = sqlite3_exec(_db, setup, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) moveValuesOutOfTheKeyTree(_db);
    // The log is folded back into the file once it holds about 4 MiB, whatever the page size.
    int pageSize = 4096;
    const auto readPageSize = [](void* out, int, char** values, char**) {
        if (values[0]) *static_cast<int*>(out) = std::max(512, std::atoi(values[0]));
        return 0;
    };
    if (rc == SQLITE_OK) rc = sqlite3_exec(_db, "PRAGMA page_size", readPageSize, &pageSize, nullptr);
    if (rc == SQLITE_OK) {
        const std::string checkpoint = "PRAGMA wal_autocheckpoint=" + std::to_string(std::max(1, (4 << 20) / pageSize));
        rc = sqlite3_exec(_db, checkpoint.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        try {
            fail(rc, QStringLiteral("Cannot prepare key-value store"));
        } catch (...) {
            close();
            throw;
        }
    }
}

namespace {
// A value over the cap is not even fetched: parsing it would hold up the event loop.
constexpr const char* kCappedColumns = "SELECT key, CASE WHEN length(CAST(value AS BLOB)) > ?1 THEN NULL ELSE value END, "
                                       "length(CAST(value AS BLOB)) FROM kv";

void warnOverCap(sqlite3_stmt* stmt) {
    const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    log::warn(QStringLiteral("[KeyValueStore] value of %1 bytes over the %2-byte cap skipped: ")
                  .arg(sqlite3_column_int64(stmt, 2))
                  .arg(KeyValueStore::kMaxValueBytes) +
              QString::fromUtf8(k ? k : "", sqlite3_column_bytes(stmt, 0)));
}

std::string columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return std::string(text ? text : "", size_t(sqlite3_column_bytes(stmt, column)));
}
} // namespace

std::optional<std::string> KvBackend::readOne(const QString&, const std::string&) {
    throw KeyValueStoreError(QStringLiteral("this key-value backend reads the whole file only"));
}

// The value's bytes straight into the answer (SQLite's incremental I/O): a query would load a
// value of megabytes into SQLite's memory once for each time it names it, and then be copied. Null
// when the row cannot be opened so (gone meanwhile, or a table without row ids): the query answers.
std::optional<std::optional<std::string>> SqliteKvBackend::readOneInPlace(const std::string& key) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(_db, "SELECT rowid FROM kv WHERE key = ?1", -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    sqlite3_bind_text(stmt, 1, key.data(), int(key.size()), SQLITE_STATIC);
    const int step = sqlite3_step(stmt);
    const sqlite3_int64 row = step == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    if (step == SQLITE_DONE) return std::optional<std::string>();
    if (step != SQLITE_ROW) return std::nullopt;
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(_db, "main", "kv", "value", row, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return std::nullopt;
    }
    const int bytes = sqlite3_blob_bytes(blob);
    std::optional<std::string> out;
    if (bytes > KeyValueStore::kMaxValueBytes) {
        log::warn(QStringLiteral("[KeyValueStore] value of %1 bytes over the %2-byte cap skipped: ")
                      .arg(bytes)
                      .arg(KeyValueStore::kMaxValueBytes) +
                  toQString(key));
    } else {
        out.emplace(std::size_t(bytes), '\0');
        if (sqlite3_blob_read(blob, out->data(), bytes, 0) != SQLITE_OK) {
            sqlite3_blob_close(blob);
            return std::nullopt;
        }
    }
    sqlite3_blob_close(blob);
    return out;
}

std::optional<std::string> SqliteKvBackend::readOne(const QString& dir, const std::string& key) {
    if (!_db) openSync(dir);
    if (auto inPlace = readOneInPlace(key)) return std::move(*inPlace);
    sqlite3_stmt* stmt = nullptr;
    const std::string query = std::string(kCappedColumns) + " WHERE key = ?2";
    int rc = sqlite3_prepare_v2(_db, query.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, QStringLiteral("Cannot read key-value store"));
    sqlite3_bind_int64(stmt, 1, KeyValueStore::kMaxValueBytes);
    sqlite3_bind_text(stmt, 2, key.data(), int(key.size()), SQLITE_STATIC);
    std::optional<std::string> out;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        if (sqlite3_column_type(stmt, 1) == SQLITE_NULL) warnOverCap(stmt);
        else out = columnText(stmt, 1);
        rc = SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) fail(rc, QStringLiteral("Cannot read key-value store"));
    return out;
}

std::map<std::string, std::string> SqliteKvBackend::loadAllSync(bool leaveLargeInFile) {
    if (!_db) throw KeyValueStoreError(QStringLiteral("key-value store is not open"));
    sqlite3_stmt* stmt = nullptr;
    // As kCappedColumns, with values of megabytes left in the file (an empty text).
    const char* query = "SELECT key, CASE WHEN length(CAST(value AS BLOB)) > ?1 THEN NULL "
                        "WHEN length(CAST(value AS BLOB)) > ?2 THEN '' ELSE value END, "
                        "length(CAST(value AS BLOB)) FROM kv ORDER BY key";
    int rc = sqlite3_prepare_v2(_db, query, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc, QStringLiteral("Cannot read key-value store"));
    sqlite3_bind_int64(stmt, 1, KeyValueStore::kMaxValueBytes);
    sqlite3_bind_int64(stmt, 2, leaveLargeInFile ? KeyValueStore::kLeftInFileBytes : KeyValueStore::kMaxValueBytes);
    std::map<std::string, std::string> out;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt, 1) == SQLITE_NULL) {
            warnOverCap(stmt);
            continue;
        }
        // Rows come in key order (the table is kept in it): each one goes at the end, no search.
        out.emplace_hint(out.end(), columnText(stmt, 0), columnText(stmt, 1));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) fail(rc, QStringLiteral("Cannot read key-value store"));
    return out;
}

void SqliteKvBackend::applySync(const std::vector<KvOp>& ops) {
    if (!_db) throw KeyValueStoreError(QStringLiteral("key-value store is not open"));
    int rc = sqlite3_exec(_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, QStringLiteral("Cannot write key-value store"));
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* del = nullptr;
    auto rollback = [&] {
        sqlite3_finalize(put);
        sqlite3_finalize(del);
        sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    };
    rc = sqlite3_prepare_v2(_db, "INSERT OR REPLACE INTO kv (key, value) VALUES (?1, ?2)", -1, &put, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(_db, "DELETE FROM kv WHERE key = ?1", -1, &del, nullptr);
    for (size_t i = 0; rc == SQLITE_OK && i < ops.size(); ++i) {
        const auto& op = ops[i];
        sqlite3_stmt* s = op.value ? put : del;
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, op.key.data(), int(op.key.size()), SQLITE_STATIC);
        if (op.value) sqlite3_bind_text(s, 2, op.value->data(), int(op.value->size()), SQLITE_STATIC);
        rc = sqlite3_step(s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    if (rc != SQLITE_OK) {
        const int failed = rc;
        try {
            fail(failed, QStringLiteral("Cannot write key-value store"));
        } catch (...) {
            rollback();
            throw;
        }
    }
    sqlite3_finalize(put);
    sqlite3_finalize(del);
    rc = sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        try {
            fail(rc, QStringLiteral("Cannot commit key-value store"));
        } catch (...) {
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    // The store holds every value itself: the pages SQLite cached for this write (a product cache
    // is megabytes of them) would only hold a second copy until the process ends.
    sqlite3_db_release_memory(_db);
}

void SqliteKvBackend::close() {
    if (_db) sqlite3_close_v2(_db);
    _db = nullptr;
}

std::function<std::map<std::string, std::string>()> SqliteKvBackend::detachedReader(const QString& dir) const {
    return [dir] {
        SqliteKvBackend own;
        own.openSync(dir);
        return own.loadAllSync(true);
    };
}

Task<void> SqliteKvBackend::open(QString dir) {
    openSync(dir);
    co_return;
}
Task<std::map<std::string, std::string>> SqliteKvBackend::loadAll() { co_return loadAllSync(true); }
Task<void> SqliteKvBackend::apply(std::vector<KvOp> ops) {
    applySync(ops);
    co_return;
}

// ---- store -----------------------------------------------------------------------------------

namespace {
std::unique_ptr<KeyValueStore>& sharedSlot() {
    static std::unique_ptr<KeyValueStore> store;
    return store;
}
} // namespace

KeyValueStore* KeyValueStore::shared() { return sharedSlot().get(); }

KeyValueStore& KeyValueStore::createShared(const QString& dir, Clock& clock) {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<KeyValueStore>(dir, clock);
    return *slot;
}

#ifdef QN_TEST_BUILD
void KeyValueStore::resetSharedForTests() { sharedSlot().reset(); }

namespace {
std::pair<std::function<void()>, std::function<void()>>& detachedReadHooks() {
    static std::pair<std::function<void()>, std::function<void()>> hooks;
    return hooks;
}
} // namespace

void KeyValueStore::setDetachedReadHooksForTests(std::function<void()> beforeRead, std::function<void()> beforeWait) {
    detachedReadHooks() = {std::move(beforeRead), std::move(beforeWait)};
}
#endif

namespace {
quint64 nextRevision() {
    static std::atomic<quint64> counter{0};
    return ++counter;
}
} // namespace

KeyValueStore::KeyValueStore(QString dir, Clock& clock, std::unique_ptr<KvBackend> backend)
    : _dir(std::move(dir)), _clock(clock), _backend(backend ? std::move(backend) : std::make_unique<SqliteKvBackend>()),
      _loadRevision(nextRevision()) {
    // A large store must not hold up the event loop (and the first frame): where the backend can
    // read apart, the rows are read on a worker once needed; otherwise creation starts the read.
    if (auto reader = _backend->detachedReader(_dir)) {
        _detached = std::make_shared<DetachedRead>();
        _detached->reader = std::move(reader);
#ifdef QN_TEST_BUILD
        std::tie(_detached->beforeRead, _detached->beforeWait) = detachedReadHooks();
#endif
        _creationLoad = _detached->settled.future();
    } else {
        _creationLoad = share(load(false));
    }
}

KeyValueStore::~KeyValueStore() {
    _scope.close();  // first: work resumed from here on must not touch the store
    if (_detached && _detached->started) {
        // A read not yet begun is dropped; a running one ends before the directory may go.
        _detached->done.cancel();
        _detached->done.waitForFinished();
    }
    if (_pendingCompleter)
        _pendingCompleter->completeError(std::make_exception_ptr(KeyValueStoreError(QStringLiteral("key-value store closed"))));
}

Task<std::map<std::string, std::string>> KeyValueStore::openAndRead(bool reopen) {
    if (reopen || !_backend->isOpen()) {
        _backend->close();
        co_await _backend->open(_dir);
    }
    co_return co_await _backend->loadAll();
}

namespace {
template <class Read>
void readRows(Read& read) {
    try {
        read.rows = read.reader();
    } catch (...) {
        read.error = std::current_exception();
    }
}
} // namespace

void KeyValueStore::startDetachedRead() {
    if (!_detached || _detached->started || _detached->adopted) return;
    _detached->started = true;
    _detached->done = QtConcurrent::run([read = _detached] {
#ifdef QN_TEST_BUILD
        if (read->beforeRead) read->beforeRead();
#endif
        readRows(*read);
    });
    _scope.spawn(QStringLiteral("KeyValueStore.read"), awaitDetachedRead());
}

Task<void> KeyValueStore::awaitDetachedRead() {
    const Liveness alive = _scope.watch();
    QFuture<void> done = _detached->done;
    co_await done;
    if (!alive) co_return;
    adoptDetachedRead();
}

void KeyValueStore::adoptDetachedRead() const {
    if (!_detached || _detached->adopted) return;
    auto& read = *_detached;
    if (read.started) {
#ifdef QN_TEST_BUILD
        if (read.beforeWait && !read.done.isFinished()) read.beforeWait();
#endif
        read.done.waitForFinished();  // runs the read here if no worker has begun it
    } else {
        read.started = true;
        readRows(read);
    }
    read.adopted = true;
    if (read.error) {
        try {
            std::rethrow_exception(read.error);
        } catch (const KeyValueStoreCorruptError& e) {
            // As in load(): the damaged file is set aside and the store starts empty.
            setAsideCorruptFile(QString::fromUtf8(e.what()));
            read.error = nullptr;
            readRows(read);
        } catch (...) {
        }
    }
    // A failed read leaves the store unloaded: initialize() reports it and reads anew.
    if (read.error) {
        read.settled.completeError(read.error);
    } else {
        mergeLoaded(std::move(read.rows));
        read.settled.complete();
    }
    read.rows.clear();
    read.reader = nullptr;
}

Task<void> KeyValueStore::load(bool reopen) {
    // The file read anew may hold other values than those known so far.
    if (reopen) _loadRevision = nextRevision();
    std::map<std::string, std::string> loaded;
    QString corruption;
    try {
        loaded = co_await openAndRead(reopen);
    } catch (const KeyValueStoreCorruptError& e) {
        corruption = QString::fromUtf8(e.what());
    }
    if (!corruption.isEmpty()) {
        // A damaged file would disable the store for every later run: keep it for a look, start empty.
        setAsideCorruptFile(corruption);
        loaded = co_await openAndRead(true);
    }
    mergeLoaded(std::move(loaded));
}

void KeyValueStore::setAsideCorruptFile(const QString& cause) const {
    _backend->close();
    const QString file = _dir + QLatin1Char('/') + QLatin1String(kKeyValueStoreFileName);
    const QString aside = storage_files::setAsideCorrupt(file, _clock.epochMs(), {QStringLiteral("-wal")});
    ::unlink(QFile::encodeName(file + QStringLiteral("-shm")).constData());
    const QString message = QStringLiteral("[KeyValueStore] damaged store set aside as %1; starting empty: %2")
                                .arg(QFileInfo(aside).fileName(), cause);
    log::warn(message);
    StorageReporter::captureMessage(QStringLiteral("Key-value store was damaged and has been set aside; the store starts empty"),
                                    TelemetryLevel::error);
}

void KeyValueStore::takeInValuesLeftInFile() const {
    for (auto it = _onFile.begin(); it != _onFile.end(); it = _onFile.erase(it)) {
        try {
            if (auto text = _backend->readOne(_dir, *it)) _unparsed[*it] = std::move(*text);
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("[KeyValueStore] value lost with the damaged file: ") + toQString(*it) + QStringLiteral(": ") +
                      QString::fromUtf8(e.what()));
        }
    }
}

std::vector<KvOp> KeyValueStore::memoryAsOps() const {
    std::vector<KvOp> ops;
    ops.reserve(_memory.size() + _unparsed.size());
    for (const auto& [k, v] : _memory) ops.push_back(KvOp{k, dumpJson(*v)});
    for (const auto& [k, text] : _unparsed) ops.push_back(KvOp{k, text});
    return ops;
}

void KeyValueStore::mergeLoaded(std::map<std::string, std::string> loaded) const {
    if (_loaded) return;  // memory is already authoritative
    // Texts stay unparsed until read: a large store must not hold up the first frame.
    std::map<std::string, std::shared_ptr<const Json>> fresh;
    for (auto& [k, v] : _overlay) {
        loaded.erase(k);
        if (v) fresh[k] = std::move(v);
    }
    // Values of megabytes come back empty: they stay in the file until read, one at a time. A key
    // let go before the whole read ended stays there too, if the file still has it.
    std::set<std::string> onFile;
    for (auto it = loaded.begin(); it != loaded.end();) {
        if (it->second.empty() || _onFile.count(it->first)) {
            onFile.insert(it->first);
            it = loaded.erase(it);
        } else {
            ++it;
        }
    }
    _memory = std::move(fresh);
    _unparsed = std::move(loaded);
    _onFile = std::move(onFile);
    _overlay.clear();
    _loaded = true;
}

bool KeyValueStore::readAheadOfLoad(const std::string& key) const {
    // A whole read that has ended is taken instead.
    if (!_detached || _detached->adopted || (_detached->started && _detached->done.isFinished())) return false;
    try {
        if (auto text = _backend->readOne(_dir, key)) _unparsed[key] = std::move(*text);
        return true;
    } catch (...) {
        // A damaged or locked file is left to the whole read, which sets it aside or reports it.
        return false;
    }
}

namespace {
// A stored text parsed. A plain string of printable ASCII (a sealed blob of megabytes) becomes the
// value in place: its bytes are not held twice while a parser copies them.
std::optional<Json> parseStored(std::string&& text) {
    const auto plain = [&text] {
        if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
        }
        return true;
    };
    if (!plain()) return parseJson(text);
    text.pop_back();
    text.erase(0, 1);
    return Json(std::move(text));
}
} // namespace

std::optional<std::string> KeyValueStore::textLeftInFile(const std::string& key) const {
    try {
        auto text = _backend->readOne(_dir, key);
        if (!text) _onFile.erase(key);
        return text;
    } catch (const std::exception& e) {
        // Left where it is for a later read; this one finds nothing.
        log::warn(QStringLiteral("[KeyValueStore] value in the file could not be read: ") + toQString(key) + QStringLiteral(": ") +
                  QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

bool KeyValueStore::readLeftInFile(const std::string& key) const {
    if (!_onFile.count(key)) return false;
    if (auto text = textLeftInFile(key)) {
        _unparsed[key] = std::move(*text);
        _onFile.erase(key);
    }
    return true;
}

const Json* KeyValueStore::parsed(const std::string& key) const {
    if (auto it = _memory.find(key); it != _memory.end()) return it->second.get();
    if (readLeftInFile(key)) {
        // read below, or absent
    } else if (!_loaded) {
        // Start-up reads a few keys while the whole file is still being read: those come straight
        // from the file, unless this run has already changed them.
        if (_overlay.count(key)) return nullptr;
        if (!readAheadOfLoad(key)) adoptDetachedRead();
    }
    auto raw = _unparsed.find(key);
    if (raw == _unparsed.end()) return nullptr;
    auto value = parseStored(std::move(raw->second));
    _unparsed.erase(raw);
    if (!value) {
        log::warn(QStringLiteral("[KeyValueStore] unreadable value skipped: ") + toQString(key));
        return nullptr;
    }
    return _memory.emplace(key, std::make_shared<const Json>(std::move(*value))).first->second.get();
}

Task<void> KeyValueStore::initialize() {
    if (_firstInitialize) {
        _firstInitialize = false;
        startDetachedRead();
        co_await _creationLoad;
    } else {
        co_await load(true);
    }
    _initialized = true;
}

std::optional<Json> KeyValueStore::read(const QString& key) const {
    const Json* value = parsed(key.toStdString());
    if (!value) return std::nullopt;
    return *value;
}

const Json* KeyValueStore::find(const QString& key) const { return parsed(key.toStdString()); }

bool KeyValueStore::inspect(const QString& key, const std::function<void(const Json&)>& use) const {
    const std::string k = key.toStdString();
    if (!_memory.count(k) && _onFile.count(k)) {
        std::optional<std::string> text = textLeftInFile(k);
        if (!text) return false;
        // Looked at and let go: it stays in the file.
        const auto value = parseStored(std::move(*text));
        text.reset();
        if (!value) return false;
        use(*value);
        return true;
    }
    const Json* value = parsed(k);
    if (!value) return false;
    use(*value);
    return true;
}

void KeyValueStore::release(const QString& key) {
    const std::string k = key.toStdString();
    // A change on its way, or one that did not reach the file, is held until it is there.
    if (_unsettled.count(k) || _overlay.count(k) || !_backend->readsOne()) return;
    const bool held = _memory.erase(k) + _unparsed.erase(k) > 0;
    if (held) _onFile.insert(k);
}

bool KeyValueStore::containsKey(const QString& key) const {
    const std::string k = key.toStdString();
    if (!_memory.count(k) && _onFile.count(k)) return true;
    return parsed(k) != nullptr;
}

QStringList KeyValueStore::keys() const {
    if (!_loaded) adoptDetachedRead();
    // Unread texts are parsed here, so that an unreadable one is not listed.
    std::vector<std::string> unread;
    unread.reserve(_unparsed.size());
    for (const auto& [k, text] : _unparsed) unread.push_back(k);
    for (const auto& k : unread) parsed(k);
    QStringList out;
    for (const auto& [k, v] : _memory) out << toQString(k);
    for (const auto& k : _onFile) out << toQString(k);
    out.sort();
    return out;
}

SharedFuture<void> KeyValueStore::write(const QString& key, Json value) {
    return write(key, std::make_shared<const Json>(std::move(value)));
}

SharedFuture<void> KeyValueStore::write(const QString& key, std::shared_ptr<const Json> value) {
    const std::string k = key.toStdString();
    std::string text = dumpJson(*value);  // may throw for values that cannot be encoded
    _unparsed.erase(k);
    _onFile.erase(k);
    _revisions[k] = nextRevision();
    // A cache blob runs to megabytes: memory, the early-write overlay and the caller share it.
    if (!_loaded) _overlay[k] = value;
    _memory[k] = std::move(value);
    return enqueue(KvOp{k, std::move(text)});
}

SharedFuture<void> KeyValueStore::remove(const QString& key) {
    const std::string k = key.toStdString();
    _memory.erase(k);
    _unparsed.erase(k);
    _onFile.erase(k);
    _revisions[k] = nextRevision();
    if (!_loaded) _overlay[k] = nullptr;
    return enqueue(KvOp{k, std::nullopt});
}

quint64 KeyValueStore::revision(const QString& key) const {
    const auto it = _revisions.find(key.toStdString());
    return it == _revisions.end() ? _loadRevision : std::max(it->second, _loadRevision);
}

SharedFuture<void> KeyValueStore::enqueue(KvOp op) {
    if (!_pendingCompleter) _pendingCompleter = std::make_unique<Completer<void>>();
    ++_unsettled[op.key];
    _pending.push_back(std::move(op));
    auto future = _pendingCompleter->future();
    scheduleFlush();
    return future;
}

void KeyValueStore::scheduleFlush() {
    if (_flushScheduled || _flushing) return;
    _flushScheduled = true;
    // Changes made in one turn of the event loop share one transaction.
    auto start = [this, alive = _scope.watch()] {
        if (!alive) return;
        _flushScheduled = false;
        _scope.spawn(QStringLiteral("KeyValueStore.flush"), flushLoop());
    };
    if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, start, Qt::QueuedConnection);
    else start();
}

Task<void> KeyValueStore::flushLoop() {
    if (_flushing) co_return;
    _flushing = true;
    const Liveness alive = _scope.watch();
    while (alive && !_pending.empty()) {
        auto batch = std::move(_pending);
        _pending.clear();
        std::vector<std::string> batchKeys;
        batchKeys.reserve(batch.size());
        for (const auto& op : batch) batchKeys.push_back(op.key);
        auto completer = std::move(_pendingCompleter);
        std::exception_ptr error;
        QString corruption;
        try {
            startDetachedRead();
            if (!_creationLoad.isDone()) {
                try {
                    co_await _creationLoad;
                } catch (...) {
                }
            }
            if (!alive) co_return;
            if (!_backend->isOpen()) co_await _backend->open(_dir);
            co_await _backend->apply(std::move(batch));
        } catch (const KeyValueStoreCorruptError& e) {
            corruption = QString::fromUtf8(e.what());
        } catch (...) {
            error = std::current_exception();
        }
        if (!alive) co_return;
        if (!corruption.isEmpty()) {
            // The file went bad under a running store. Memory holds every value, this batch's too,
            // but those left in the file, which are read back from it first: it becomes the new
            // file now, instead of the next start finding nothing to keep.
            try {
                takeInValuesLeftInFile();
                setAsideCorruptFile(corruption);
                co_await _backend->open(_dir);
                if (!alive) co_return;
                co_await _backend->apply(memoryAsOps());
            } catch (...) {
                error = std::current_exception();
            }
            if (!alive) co_return;
        }
        if (error) {
            completer->completeError(error);
        } else {
            // In the file now (a failed change stays unsettled: memory keeps the only copy).
            for (const auto& k : batchKeys)
                if (auto it = _unsettled.find(k); it != _unsettled.end() && --it->second == 0) _unsettled.erase(it);
            completer->complete();
        }
    }
    if (alive) _flushing = false;
}

} // namespace qn
