#include "core/config/build_config.h"
#include "core/crypto/crypto.h"
#include "core/json/json.h"
#include "core/platform/paths.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

using namespace qn;

TEST(Crypto, DigestsMatchKnownVectors) {
    EXPECT_EQ(crypto::toHexLower(crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(crypto::toHexLower(crypto::sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(crypto::toHexLower(crypto::md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // RFC 4231 test case 2
    EXPECT_EQ(crypto::toHexLower(crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, AesGcmRoundTripsAndRejectsAnyTamper) {
    const QByteArray key = crypto::secureRandomBytes(32);
    const QByteArray nonce = crypto::secureRandomBytes(12);
    const QByteArray plain = "{\"products\":[1,2,3]}";
    QByteArray sealed = crypto::aes256GcmEncrypt(key, nonce, plain);
    EXPECT_EQ(sealed.size(), plain.size() + 16);
    EXPECT_EQ(crypto::aes256GcmDecrypt(key, nonce, sealed).value(), plain);
    EXPECT_EQ(crypto::aes256GcmDecrypt(key, nonce, QByteArray(sealed)).value(), plain) << "in its own buffer";
    for (int i : {0, int(sealed.size()) - 1}) {
        QByteArray bad = sealed;
        bad[i] = char(bad[i] ^ 1);
        EXPECT_FALSE(crypto::aes256GcmDecrypt(key, nonce, bad).has_value());
        EXPECT_FALSE(crypto::aes256GcmDecrypt(key, nonce, std::move(bad)).has_value());
    }
    EXPECT_FALSE(crypto::aes256GcmDecrypt(crypto::secureRandomBytes(32), nonce, sealed).has_value());
    EXPECT_FALSE(crypto::aes256GcmDecrypt(key, nonce.left(11), sealed).has_value());
}

TEST(Crypto, Base64IsStrictAndUuidIsVersion4) {
    EXPECT_EQ(crypto::base64Decode("aGVsbG8=").value(), "hello");
    for (const char* bad : {"aGVsbG8", "aGVs*G8=", "aGVsbG9="}) EXPECT_FALSE(crypto::base64Decode(bad)) << bad;
    for (const char* bad : {"QQ==QQ==", "Q===", "====", "QR==", "QUI=QUI=", "aGVs bG8=", "aGVs-G8=", "aGVs_G8="})
        EXPECT_FALSE(crypto::base64Decode(bad)) << bad;
    EXPECT_EQ(crypto::base64Decode("").value(), QByteArray());
    // Against the toolkit's codec: every length encodes alike, and among texts of a few characters
    // exactly the canonical ones (those the toolkit decodes and encodes back unchanged) are read.
    std::mt19937 random(7);
    for (int n = 0; n < 70; ++n) {
        QByteArray bytes(n, Qt::Uninitialized);
        for (auto& b : bytes) b = char(random());
        EXPECT_EQ(crypto::base64Encode(bytes), bytes.toBase64()) << n;
        EXPECT_EQ(crypto::base64Decode(bytes.toBase64()).value(), bytes) << n;
    }
    const char alphabet[] = "AQgw/+=-_*";
    for (int i = 0; i < 20000; ++i) {
        QByteArray text(int(random() % 9), Qt::Uninitialized);
        for (auto& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
        const auto toolkit = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        const bool canonical = toolkit && toolkit.decoded.toBase64() == text;
        const auto ours = crypto::base64Decode(text);
        ASSERT_EQ(ours.has_value(), canonical) << text.constData();
        if (ours) EXPECT_EQ(*ours, toolkit.decoded) << text.constData();
    }
    const QString id = crypto::uuidV4();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(id).hasMatch()) << id.toStdString();
    EXPECT_NE(id, crypto::uuidV4());
}

TEST(Json, KeepsMemberOrderAndNumberKindsInCompactForm) {
    const std::string text = R"({"z":1,"a":1.0,"m":{"y":"\u0001","x":"é"},"n":-0.5e3})";
    auto doc = parseJson(text).value();
    EXPECT_EQ(dumpJson(doc), R"({"z":1,"a":1.0,"m":{"y":"\u0001","x":"é"},"n":-500.0})");
}

TEST(Json, TolerantReadersTreatWrongTypesAsAbsent) {
    auto doc = parseJson(std::string(R"({"s":"x","b":true,"i":3,"r":2.5,"l":["a","b"],"bad":["a",1],"bs":"true"})")).value();
    EXPECT_EQ(readString(doc, "s").value(), "x");
    EXPECT_FALSE(readString(doc, "i"));
    EXPECT_EQ(readBool(doc, "b").value(), true);
    EXPECT_FALSE(readBool(doc, "bs"));
    EXPECT_EQ(readInt(doc, "i").value(), 3);
    EXPECT_FALSE(readInt(doc, "r"));
    // No wrap-around: beyond 64 bits clamps, reals beyond 64 bits are absent, narrowing clamps.
    EXPECT_EQ(readInt(Json::parse(R"({"u":18446744073709551615})"), "u"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(jsonInteger(Json(3.9), true), 3);
    EXPECT_EQ(jsonInteger(Json(1e19), true), std::nullopt);
    EXPECT_EQ(jsonInteger(Json(-9.3e18), true), std::nullopt);
    EXPECT_EQ(jsonInteger(Json(2.5)), std::nullopt);
    EXPECT_EQ(clampToInt(4294967356LL), std::numeric_limits<int>::max());
    EXPECT_EQ(clampToInt(-4294967356LL), std::numeric_limits<int>::min());
    EXPECT_DOUBLE_EQ(readDouble(doc, "i").value(), 3.0);
    EXPECT_EQ(readStringList(doc, "l").value(), (QStringList{"a", "b"}));
    EXPECT_FALSE(readStringList(doc, "bad"));
    EXPECT_EQ(intOr(doc, "missing", 9), 9);
    EXPECT_FALSE(parseJson(std::string("{broken")).has_value());
}

TEST(BuildConfig, EnvironmentFileOverlaysEmbeddedMembers) {
    qn::test::TempDir dir;
    const QString path = dir.filePath("override.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"apiSecret":"overridden"})");
    f.close();
    qputenv("QUORBIXNET_BUILD_CONFIG", path.toUtf8());
    BuildConfig::reset();
    EXPECT_EQ(BuildConfig::instance().string("apiSecret"), "overridden");
    EXPECT_EQ(BuildConfig::instance().string("apiIdentifier"), "iyekqxr_bux");
    EXPECT_EQ(BuildConfig::instance().stringList("builtInApiOrigins").size(), 11);
    qunsetenv("QUORBIXNET_BUILD_CONFIG");
    BuildConfig::reset();
}

TEST(Paths, RelativeXdgIsIgnoredAndPrivateDirsRefuseSymlinks) {
    qn::test::TempDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(paths::appSupportDir(), home.path() + "/.local/share/com.zelquist.quorbixnet");
    qunsetenv("XDG_DATA_HOME");

    const QString priv = home.filePath("priv");
    ASSERT_TRUE(paths::ensurePrivateDir(priv));
    struct stat st {};
    ASSERT_EQ(stat(priv.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const QString link = home.filePath("link");
    ASSERT_TRUE(QFile::link(priv, link));
    EXPECT_FALSE(paths::ensurePrivateDir(link));
}
