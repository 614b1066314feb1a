// storage-crash-writer <dir>: writes an ever-growing counter to the preferences file and the
// key-value store in <dir> until it is killed. Prints "ready" once the first writes are durable.
#include "core/async/spawn.h"
#include "storage/key_value_store.h"
#include "storage/preferences_store.h"

#include <QCoreApplication>
#include <cstdio>

using namespace qn;

namespace {
Task<void> writeForever(QString dir) {
    PreferencesStore prefs([dir] { return dir + "/preferences.json"; });
    prefs.ensureLoaded();
    KeyValueStore store(dir, Clock::system());
    co_await store.initialize();
    qint64 counter = prefs.getInt("counter").value_or(0);
    const QString filler(2000, QChar('x'));
    for (bool first = true;; first = false) {
        ++counter;
        auto kv = store.write("counter", counter);
        store.write("filler", toStd(filler));
        const bool ok = co_await prefs.setInt("counter", counter);
        co_await prefs.setString("filler", filler + QString::number(counter));
        co_await kv;
        if (first && ok) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    spawn("storage-crash-writer", writeForever(QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
