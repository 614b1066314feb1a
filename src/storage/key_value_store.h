#pragma once
// The key-value store: a map of JSON values held in memory (reads are synchronous; values of
// megabytes are read from the file when needed) and persisted to an SQLite database in the store
// directory. A write changes memory at once and answers a
// future that completes when the change is durable; it fails with the disk's FileSystemError.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/json/json.h"
#include "exceptions/storage_errors.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace qn {

class Clock;

inline constexpr const char* kKeyValueStoreFileName = "store.sqlite3";

// A failure of the store that is not the disk's (a damaged database, a misuse).
class KeyValueStoreError : public std::runtime_error {
public:
    explicit KeyValueStoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The database file is damaged or is not a database at all.
class KeyValueStoreCorruptError : public KeyValueStoreError {
public:
    using KeyValueStoreError::KeyValueStoreError;
};

// Another connection (usually another process) holds the database's lock. Transient (EAGAIN).
class KeyValueStoreLockedError : public FileSystemError {
public:
    using FileSystemError::FileSystemError;
};

struct KvOp {
    std::string key;
    std::optional<std::string> value;  // JSON text; nullopt removes the key
};

// The file layer under the store. Failures throw FileSystemError (disk) or KeyValueStoreError.
class KvBackend {
public:
    virtual ~KvBackend() = default;
    virtual Task<void> open(QString dir) = 0;
    // Every row; a value may come back as an empty text, which stands for one left in the file
    // (read with readOne when needed).
    virtual Task<std::map<std::string, std::string>> loadAll() = 0;
    virtual Task<void> apply(std::vector<KvOp> ops) = 0;  // all or nothing
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // A whole read of the file in `dir` over a connection of its own, safe to run on another thread
    // while this backend is left alone; empty when the backend has none.
    virtual std::function<std::map<std::string, std::string>()> detachedReader(const QString& dir) const {
        Q_UNUSED(dir);
        return {};
    }
    // One value straight from the file in `dir` (opened here if it is not yet), for a read that
    // comes while the whole file is still being read apart: its text, nullopt when absent. Throws
    // when it cannot answer (the reader then waits for the whole read); the default never can.
    virtual std::optional<std::string> readOne(const QString& dir, const std::string& key);
    // Whether readOne can answer at all.
    virtual bool readsOne() const { return false; }
};

class SqliteKvBackend final : public KvBackend {
public:
    ~SqliteKvBackend() override;
    Task<void> open(QString dir) override;
    Task<std::map<std::string, std::string>> loadAll() override;
    Task<void> apply(std::vector<KvOp> ops) override;
    void close() override;
    bool isOpen() const override { return _db != nullptr; }
    std::function<std::map<std::string, std::string>()> detachedReader(const QString& dir) const override;
    std::optional<std::string> readOne(const QString& dir, const std::string& key) override;
    bool readsOne() const override { return true; }

    // Synchronous forms of the above (the coroutine forms never suspend).
    void openSync(const QString& dir);
    // `leaveLargeInFile`: values over KeyValueStore::kLeftInFileBytes come back as empty texts.
    std::map<std::string, std::string> loadAllSync(bool leaveLargeInFile = false);
    void applySync(const std::vector<KvOp>& ops);

private:
    [[noreturn]] void fail(int rc, const QString& what) const;
    static void moveValuesOutOfTheKeyTree(sqlite3* db);
    std::optional<std::optional<std::string>> readOneInPlace(const std::string& key);
    sqlite3* _db = nullptr;
    QString _path;
};

class KeyValueStore {
public:
    // Larger stored values are skipped at load (with a log line). The product cache of the largest
    // package list the panel's answer may bring stays below it.
    static constexpr qint64 kMaxValueBytes = 64LL * 1024 * 1024;
    // Larger values are not part of the whole read at start-up: each is read from the file when it
    // is first read, and one that is let go (release()) is read from there again.
    static constexpr qint64 kLeftInFileBytes = 1024 * 1024;
    // `clock` stamps the names of damaged files set aside and paces the retries of writes to the store.
    KeyValueStore(QString dir, Clock& clock, std::unique_ptr<KvBackend> backend = {});
    ~KeyValueStore();
    KeyValueStore(const KeyValueStore&) = delete;
    KeyValueStore& operator=(const KeyValueStore&) = delete;

    // The process's one store, created by start-up over the storage directory.
    static KeyValueStore* shared();
    static KeyValueStore& createShared(const QString& dir, Clock& clock);
#ifdef QN_TEST_BUILD
    static void resetSharedForTests();
    // Stores created from here on run `beforeRead` on the worker before it reads the file, and
    // `beforeWait` on a reader's thread before it waits for that read.
    static void setDetachedReadHooksForTests(std::function<void()> beforeRead, std::function<void()> beforeWait);
#endif

    const QString& directory() const { return _dir; }
    Clock& clock() const { return _clock; }

    // Where the backend can read apart, the whole file is read on a worker thread once something
    // needs it, and a read of one key before then comes from the file itself; elsewhere creation
    // starts the read. A write made before the read ends is kept over what the file holds.
    // First call: begins that read if it waits for a need, and awaits it. Later calls open and
    // read the file anew.
    // A damaged database file is set aside as `store.sqlite3.corrupt.<ms>` and the store starts
    // empty, reported once. One found damaged by a later write is set aside too, and the file is
    // written anew from what the store holds.
    Task<void> initialize();
    bool isInitialized() const { return _initialized; }

    std::optional<Json> read(const QString& key) const;
    // The same without a copy; valid until the store next changes.
    const Json* find(const QString& key) const;
    // Calls `use` with the value, without keeping it when it is one left in the file; false (and no
    // call) when there is none.
    bool inspect(const QString& key, const std::function<void(const Json&)>& use) const;
    bool containsKey(const QString& key) const;
    // Lets go of the value held for `key` once its last change is in the file: later reads read it
    // from the file again. For values of megabytes that are decoded once. Nothing happens while a
    // change of `key` is on its way or did not reach the file.
    void release(const QString& key);
    QStringList keys() const;

    SharedFuture<void> write(const QString& key, Json value);
    // The same for a value the caller keeps too (a retry's copy): held once, not copied.
    SharedFuture<void> write(const QString& key, std::shared_ptr<const Json> value);
    SharedFuture<void> remove(const QString& key);
    // A number that changes whenever this store's value of `key` may have changed (a write, a
    // removal, a new read of the file) and that no other store answers: equal twice, the value is
    // the same, without reading megabytes left in the file to tell.
    quint64 revision(const QString& key) const;

private:
    // The whole read of the file, on a worker thread: the rows, or what stopped it. It begins when
    // something first needs every row (initialize(), a write reaching the file, keys()).
    struct DetachedRead {
        std::function<std::map<std::string, std::string>()> reader;
        std::map<std::string, std::string> rows;
        std::exception_ptr error;
        QFuture<void> done;
        bool started = false;
        bool adopted = false;
        Completer<void> settled;
#ifdef QN_TEST_BUILD
        std::function<void()> beforeRead, beforeWait;
#endif
    };
    void startDetachedRead();
    Task<void> awaitDetachedRead();
    // Takes the rows of the whole read, waiting for the worker (or reading here when it has not
    // begun); once only.
    void adoptDetachedRead() const;
    // Before the whole read has ended, the value of one key is read from the file itself; false
    // when that cannot be done.
    bool readAheadOfLoad(const std::string& key) const;
    Task<void> load(bool reopen);
    Task<std::map<std::string, std::string>> openAndRead(bool reopen);
    void setAsideCorruptFile(const QString& cause) const;
    std::vector<KvOp> memoryAsOps() const;
    void mergeLoaded(std::map<std::string, std::string> loaded) const;
    // The value of a key read from the file and not yet parsed: parsed now and kept parsed. An
    // unreadable text is dropped (logged) and reads as absent.
    const Json* parsed(const std::string& key) const;
    // A key left in the file is read into `_unparsed` (absent when the file no longer has it);
    // false for any other key.
    bool readLeftInFile(const std::string& key) const;
    // The text of a key left in the file: none when the file no longer has it (the key is then
    // forgotten) or cannot give it now (logged; the key stays for a later read).
    std::optional<std::string> textLeftInFile(const std::string& key) const;
    // Before a damaged file goes: what it still gives of the values left in it.
    void takeInValuesLeftInFile() const;
    SharedFuture<void> enqueue(KvOp op);
    void scheduleFlush();
    Task<void> flushLoop();

    QString _dir;
    Clock& _clock;
    std::unique_ptr<KvBackend> _backend;
    // Values parsed or written; `_unparsed` holds the texts read from the file that nobody has read
    // yet (start-up parses only what it reads). A key is in at most one of these and `_onFile`.
    mutable std::map<std::string, std::shared_ptr<const Json>> _memory;
    mutable std::map<std::string, std::string> _unparsed;
    // Keys whose values are only in the file (large, or let go); in neither map above.
    mutable std::set<std::string> _onFile;
    // Keys with changes not yet in the file, and how many.
    std::map<std::string, unsigned> _unsettled;
    // Changes made before the file was read; applied over what the file holds. A reader may be the
    // first to take the rows of the whole read, hence mutable.
    // Null for a removal.
    mutable std::map<std::string, std::shared_ptr<const Json>> _overlay;
    mutable bool _loaded = false;
    std::shared_ptr<DetachedRead> _detached;
    bool _initialized = false;
    bool _firstInitialize = true;
    SharedFuture<void> _creationLoad;

    // Drawn from one counter for every store (see revision()).
    quint64 _loadRevision;
    std::map<std::string, quint64> _revisions;

    std::vector<KvOp> _pending;
    std::unique_ptr<Completer<void>> _pendingCompleter;
    bool _flushScheduled = false;
    bool _flushing = false;
    // Last: the store's work ends before the rest of it is gone.
    TaskScope _scope{QStringLiteral("KeyValueStore")};
};

} // namespace qn
