// Reading a file the user picked (a ticket attachment, a settings file to import).
#include "services/platform/desktop_files.h"
#include "services/platform/url_launcher.h"
#include "support/temp_dir.h"

#include <QFile>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Reads on another thread; a read still waiting after the watchdog is released by opening the FIFO's
// writing end, so a regression fails the test instead of hanging it.
std::optional<QString> failureOfRead(const QString& path, const QString& fifoToRelease = {}) {
    auto read = std::async(std::launch::async, [path]() -> std::optional<QString> {
        try {
            readPickedFile(path, 1024);
            return std::nullopt;
        } catch (const PlatformFailure& e) {
            return QString::fromUtf8(e.what());
        }
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready && !fifoToRelease.isEmpty()) {
        const int writer = ::open(QFile::encodeName(fifoToRelease).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        read.wait();
        ADD_FAILURE() << "the read waited for a writer";
    }
    return read.get();
}

} // namespace

TEST(PickedFiles, OnlyRegularFilesAreReadAndNothingWaitsForAWriter) {
    test::TempDir dir;
    const QString fifo = dir.path() + "/settings.json";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(failureOfRead(fifo, fifo).has_value());
    EXPECT_TRUE(failureOfRead("/dev/zero").has_value());
    EXPECT_TRUE(failureOfRead(dir.path()).has_value());
    EXPECT_TRUE(failureOfRead(dir.path() + "/missing.json").has_value());

    // A regular file is read, at most one byte beyond the bound (so that too large is told).
    const QString plain = dir.path() + "/notes.txt";
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3000, 'x'));
    file.close();
    const PickedFile picked = readPickedFile(plain, 1024);
    EXPECT_EQ(picked.name, "notes.txt");
    EXPECT_EQ(picked.size, 3000);
    EXPECT_EQ(picked.content, QByteArray(1025, 'x'));

    // Within the bound: the whole file, nothing more.
    const QString small = dir.path() + "/small.txt";
    QFile smallFile(small);
    ASSERT_TRUE(smallFile.open(QIODevice::WriteOnly));
    smallFile.write(QByteArray(300, 'y'));
    smallFile.close();
    EXPECT_EQ(readPickedFile(small, 1024).content, QByteArray(300, 'y'));
    EXPECT_EQ(readPickedFile(small, 300).content, QByteArray(300, 'y'));
    EXPECT_EQ(readPickedFile(small, 299).content, QByteArray(300, 'y'));
}
