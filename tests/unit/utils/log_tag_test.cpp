// The tags that stand for addresses and credentials in the log are keyed with the installation's
// own key: hashing every IPv4 address finds no tag without it, and the key stays private.
#include "core/crypto/crypto.h"
#include "models/products/product_models.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace qn;

TEST(LogTags, AnAddressTagIsKeyedWithTheInstallationsPrivateKey) {
    const QString ip = QStringLiteral("203.0.113.7");
    const QString unkeyed = QStringLiteral("#") + crypto::toHexLower(crypto::sha256(ip.toUtf8())).left(8);

    test::TempDir first;
    ASSERT_TRUE(useInstallationTagKey(first.path() + "/state"));
    const QString tag = redactedTag(ip);
    EXPECT_EQ(tag.size(), 9);
    EXPECT_NE(tag, unkeyed);
    EXPECT_EQ(redactedTag(ip), tag);  // stable within the installation

    // The key: 32 random bytes, readable by the user alone, in a private folder.
    const QString keyFile = first.path() + "/state/log_tag_key";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QFileInfo(keyFile).size(), 32);
    ASSERT_EQ(::stat(QFile::encodeName(first.path() + "/state").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile file(keyFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(tag, QStringLiteral("#") + crypto::toHexLower(crypto::hmacSha256(file.readAll(), ip.toUtf8())).left(8));

    // Another installation tags the same address otherwise; the first one's tags come back with its key.
    test::TempDir second;
    ASSERT_TRUE(useInstallationTagKey(second.path()));
    EXPECT_NE(redactedTag(ip), tag);
    ASSERT_TRUE(useInstallationTagKey(first.path() + "/state"));
    EXPECT_EQ(redactedTag(ip), tag);
}

namespace {

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

// A key is kept only when it is our own regular file that nobody else can read; anything else put
// in its place (a link to another file, a key others could read, one of another user) is replaced
// by a new private key, and whatever a link pointed at stays as it was.
TEST(LogTags, AKeyThatIsNotOursAndPrivateIsReplaced) {
    const QByteArray planted(32, 'k');
    struct Case {
        const char* name;
        mode_t mode;
        bool viaLink;
        bool otherOwner;
    };
    const Case cases[] = {
        {"a link to a private key", 0600, true, false},
        {"a key others can read", 0644, false, false},
        {"a key with group rights", 0640, false, false},
        {"a key of another user", 0600, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a file to another user\n", c.name);
            continue;
        }
        test::TempDir dir;
        const QString state = dir.path() + "/state";
        ASSERT_TRUE(QDir().mkpath(state));
        const QString keyFile = state + "/log_tag_key";
        const QString elsewhere = dir.path() + "/elsewhere";
        if (c.viaLink) {
            writeFile(elsewhere, planted, c.mode);
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(keyFile).constData()), 0);
        } else {
            writeFile(keyFile, planted, c.mode);
            if (c.otherOwner) ASSERT_EQ(::chown(QFile::encodeName(keyFile).constData(), 65534, 65534), 0);
        }
        ASSERT_TRUE(useInstallationTagKey(state));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(keyFile).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        const QByteArray key = contentOf(keyFile);
        ASSERT_EQ(key.size(), 32);
        EXPECT_NE(key, planted);
        const QString ip = QStringLiteral("198.51.100.4");
        EXPECT_EQ(redactedTag(ip), QStringLiteral("#") + crypto::toHexLower(crypto::hmacSha256(key, ip.toUtf8())).left(8));
        if (c.viaLink) EXPECT_EQ(contentOf(elsewhere), planted);
    }

    // Our own private key is kept as it is.
    test::TempDir dir;
    writeFile(dir.path() + "/log_tag_key", planted, 0600);
    ASSERT_TRUE(useInstallationTagKey(dir.path()));
    EXPECT_EQ(contentOf(dir.path() + "/log_tag_key"), planted);
    EXPECT_EQ(redactedTag("x"), QStringLiteral("#") + crypto::toHexLower(crypto::hmacSha256(planted, QByteArray("x"))).left(8));
}
