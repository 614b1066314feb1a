// The tags that stand for addresses and credentials in the log are keyed with the installation's
// own key: hashing every IPv4 address finds no tag without it, and the key stays private.
#include "core/crypto/crypto.h"
#include "models/products/product_models.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
