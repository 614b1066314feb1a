#include "core/json/json.h"
#include "native/linux/crash_log_store.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;
using native::linux_host::CrashLogStore;

namespace {

// A crash log left by an earlier run is read only up to the parse bound; a larger one is dropped
// like a damaged one, and either way the file is gone afterwards.
TEST(CrashLogStore, LeftoverLogIsReadWithinTheParseBoundOnly) {
    qn::test::TempDir dir;
    const QString path = dir.filePath("crash.json");
    const QByteArray doc = R"({"summary":"core exited","logCount":1,"lastLogs":["x"]})";
    struct Case {
        qsizetype padding;
        bool kept;
    };
    const Case cases[] = {{0, true}, {kMaxJsonBytes - doc.size(), true}, {kMaxJsonBytes - doc.size() + 1, false}};
    for (const auto& c : cases) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(doc);
        f.write(QByteArray(c.padding, ' '));
        f.close();
        CrashLogStore store(path);
        const Json taken = store.take();
        EXPECT_EQ(taken.is_object(), c.kept) << c.padding;
        if (c.kept) EXPECT_EQ(taken.value("summary", std::string()), "core exited");
        EXPECT_FALSE(QFile::exists(path));
    }
}

} // namespace
