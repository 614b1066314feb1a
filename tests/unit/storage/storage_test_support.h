#pragma once
// Shared fixtures of the storage tests: a recording reporter and a key-value file
// layer that can be told to fail or to stall.
#include "core/log/log.h"
#include "core/time/clock.h"
#include "exceptions/storage_errors.h"
#include "storage/key_value_store.h"
#include "core/service_root.h"
#include "storage/storage_bootstrap.h"
#include "support/log_capture.h"
#include "support/recording_telemetry.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>

namespace qn::test {

// The reporter the storage helpers find while it lives.
struct RecordingReporter : RecordingTelemetry {
    RootBinding<Telemetry> binding{*this, "Telemetry"};

    // The state of every diagnostic breadcrumb, in order.
    QStringList phases() const {
        QStringList out;
        for (const auto& d : diagnostics) out << d.options.state.value_or(QString());
        return out;
    }
};

// Real SQLite underneath; scripted errno failures and stalls on top.
class FaultyKvBackend final : public KvBackend {
public:
    explicit FaultyKvBackend(Clock* clock = nullptr) : _clock(clock) {}
    std::deque<int> openErrors;   // consumed per open; 0 = success
    std::deque<int> applyErrors;  // consumed per apply; 0 = success
    int alwaysFailApply = 0;      // when set, every apply fails with this code
    int lockedOpens = 0;          // opens that find the database locked by another process; -1: every open
    int damagedApplies = 0;       // applies that find garbage where the database was, as SQLite reports it
    qint64 openDelayMs = 0;
    std::vector<std::vector<KvOp>> applied;
    int applyCalls = 0;

    Task<void> open(QString dir) override {
        if (openDelayMs > 0) co_await (_clock ? *_clock : Clock::instance()).delay(openDelayMs);
        if (lockedOpens != 0) {
            if (lockedOpens > 0) --lockedOpens;
            throw KeyValueStoreLockedError(QStringLiteral("database is locked"), dir, EAGAIN, QStringLiteral("locked"));
        }
        if (!openErrors.empty()) {
            const int e = openErrors.front();
            openErrors.pop_front();
            if (e) throw FileSystemError(QStringLiteral("open failed"), dir, e, QString::fromLocal8Bit(std::strerror(e)));
        }
        _real.openSync(dir);
        _dir = dir;
    }
    Task<std::map<std::string, std::string>> loadAll() override { co_return _real.loadAllSync(); }
    std::optional<std::string> readOne(const QString& dir, const std::string& key) override { return _real.readOne(dir, key); }
    bool readsOne() const override { return true; }
    Task<void> apply(std::vector<KvOp> ops) override {
        ++applyCalls;
        int e = alwaysFailApply;
        if (!e && !applyErrors.empty()) {
            e = applyErrors.front();
            applyErrors.pop_front();
        }
        if (e) throw FileSystemError(QStringLiteral("write failed"), QStringLiteral("store.sqlite3"), e,
                                     QString::fromLocal8Bit(std::strerror(e)));
        if (damagedApplies > 0) {
            --damagedApplies;
            _real.close();
            QFile file(_dir + QStringLiteral("/store.sqlite3"));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray("garbage, not a database ").repeated(200));
            throw KeyValueStoreCorruptError(QStringLiteral("SQLITE_NOTADB: file is not a database"));
        }
        _real.applySync(ops);
        applied.push_back(std::move(ops));
        co_return;
    }
    void close() override { _real.close(); }
    bool isOpen() const override { return _real.isOpen(); }

private:
    Clock* _clock;
    SqliteKvBackend _real;
    QString _dir;
};

// Restores the storage environment variables.
struct EnvGuard {
    QByteArray xdg = qgetenv("XDG_DATA_HOME");
    QByteArray home = qgetenv("HOME");
    ~EnvGuard() {
        qputenv("XDG_DATA_HOME", xdg);
        qputenv("HOME", home);
    }
};

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// What a fresh process would find in the store directory.
inline std::map<std::string, std::string> readStoreFromDisk(const QString& dir) {
    SqliteKvBackend b;
    b.openSync(dir);
    return b.loadAllSync();
}

} // namespace qn::test
