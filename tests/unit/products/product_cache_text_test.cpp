// The product cache's text is written straight from the records; other client versions read it as
// the JSON text the record trees gave, so it must stay that text byte for byte.
#include "core/crypto/crypto.h"
#include "core/json/json_text.h"
#include "core/service_root.h"
#include "models/products/product_json_text.h"
#include "services/products/product_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "support/bound_blobs.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace qn;
using namespace qn::test;

namespace {

// Texts that need escapes or carry UTF-8, and numbers at their edges.
const QString kAwkward[] = {
    QString::fromUtf8("日本 東京 🇯🇵"),
    QString::fromUtf8("طهران ١"),
    QStringLiteral("quote \" backslash \\ slash /"),
    QStringLiteral("line\nfeed\ttab\rreturn\b\f"),
    QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
    QString(QChar(0xD800)) + QStringLiteral("lone surrogate"),
    QString(),
};

UserProductsResponse variedProduct(int i) {
    const QString text = kAwkward[i % std::size(kAwkward)];
    UserProductsResponse p;
    p.result = i % 2 ? std::optional<QString>() : QStringLiteral("success");
    p.name = text;
    p.email = QString();
    p.message = i % 3 ? std::optional<QString>() : text;
    p.u = std::numeric_limits<qint64>::max();
    p.d = std::numeric_limits<qint64>::min();
    p.transferEnable = -1;
    p.uuid = QStringLiteral("uuid-%1").arg(i);
    p.dueDate = i % 2 ? std::optional<QString>() : QStringLiteral("2027-01-01");
    if (i % 4 != 3) p.classic = QList<UserClassicVmessProduct>{};
    if (i % 4 == 1) {
        UserClassicVmessProduct c;
        c.name = text;
        c.host = text;
        c.crypto = UserProductCrypto::unknown;
        c.network = UserProductNetworkType::websocket;
        c.tag1 = 0;
        c.tag2 = -7;
        c.region = Country::india;
        p.classic->push_back(c);
        p.classic->push_back(UserClassicVmessProduct{});
    }
    p.newSystem = QList<NewSystemProduct>{};
    for (int k = 0; k < 3; ++k) {
        NewSystemProduct n;
        n.name = text + QString::number(k);
        n.address = QStringLiteral("n%1.example").arg(k);
        n.port = k * 1000;
        n.protocolType = NewProtocolType(k % 7);
        n.password = k ? std::optional<QString>(text) : std::nullopt;
        n.tls = k == 1;
        n.networkSettingsJson =
            k == 0 ? Json() : Json{{"serverNames", Json::array({toStd(text), "a"})}, {"shortIds", Json::array()}, {"x", 1.0}};
        n.speedLimit = -k;
        p.newSystem->push_back(n);
    }
    if (i % 4 != 2) {
        PackageInfo pi;
        pi.uuid = *p.uuid;
        pi.packageName = text;
        pi.remainingTraffic = 12.5;
        pi.allTraffic = 1e21;
        pi.percentage = i % 2 ? -0.0 : 100.0;
        pi.usageLog = i % 2 ? Json::array() : Json::array({1, 2.5, "x", nullptr, Json::object()});
        pi.app = i % 2 ? Json() : Json{{"nested", Json{{"k", toStd(text)}, {"n", -3}}}};
        NodeInfo ni;
        ni.name = text;
        ni.clientPort = QStringLiteral("20000-30000");
        ni.tls = text;
        ni.networkSettingsJson = toStd(QStringLiteral(R"({"realitySettings":{"serverNames":["a.example"]}})"));
        ni.backendPort = 443;
        ni.speedLimit = std::numeric_limits<qint64>::max();
        pi.node = {ni, NodeInfo{}};
        p.package = QList<PackageInfo>{pi, PackageInfo{}};
    }
    return p;
}

} // namespace

TEST(ProductCacheText, EveryRecordWritesTheTextOfItsTree) {
    for (int i = 0; i < 14; ++i) {
        const UserProductsResponse p = variedProduct(i);
        std::string text;
        appendProductJson(text, p);
        EXPECT_EQ(text, dumpJson(p.toJson())) << "product " << i;
    }
    std::string empty;
    appendProductJson(empty, UserProductsResponse{});
    EXPECT_EQ(empty, dumpJson(UserProductsResponse{}.toJson()));
}

namespace {

struct CacheOnDisk {
    QTemporaryDir dir;
    KeyValueStore kv{dir.path(), Clock::system()};
    SafeStorageService safe{[this] { return &kv; }, Clock::system()};
    RootBinding<SafeStorageService> binding{safe, "SafeStorageService"};
    StorageInitService init;
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    SecureStorageService secure{Clock::system(), keyring};
    BoundBlobs blobs{secure};
    BoundLaunchMemo launch;

    CacheOnDisk() {
        runTask(kv.initialize());
        safe.initialize(init);
        init.markInitialized();
        drainEvents();
    }
    ~CacheOnDisk() {
        drainEvents();
    }
    // The stored blob opened with the keyring's key, as any client version opens it.
    std::optional<std::string> plaintext() {
        drainEvents();
        const auto blob = kv.read("products");
        if (!blob || !blob->is_string()) return std::nullopt;
        const QList<QByteArray> parts = QByteArray::fromStdString(blob->get<std::string>()).split(':');
        if (parts.size() != 3 || parts[0] != "v1") return std::nullopt;
        const auto key = crypto::base64Decode(keyring->entries.at(SecureBlobService::kKeyEntry).toLatin1());
        const auto nonce = crypto::base64Decode(parts[1]);
        const auto body = crypto::base64Decode(parts[2]);
        if (!key || !nonce || !body) return std::nullopt;
        const auto plain = crypto::aes256GcmDecrypt(*key, *nonce, *body);
        if (!plain) return std::nullopt;
        return plain->toStdString();
    }
};

} // namespace

TEST(ProductCacheText, StoredBlobHoldsTheDocumentTextAndReadsBack) {
    CacheOnDisk disk;
    const auto guard = AccountWriteGuard::unbound("test");
    QList<UserProductsResponse> products;
    Json maps = Json::array();
    for (int i = 0; i < 22; ++i) {
        products << variedProduct(i);
        if (i < ProductService::kMaxProducts) maps.push_back(products.last().toJson());
    }
    runTask(ProductService::saveProductState(guard, products));

    EXPECT_EQ(disk.plaintext(), dumpJson(Json{{"data", maps}}));
    const ProductState state = runTask(ProductService::loadProductState(guard));
    ASSERT_EQ(state.products.size(), ProductService::kMaxProducts);
    for (int i = 0; i < ProductService::kMaxProducts; ++i)
        EXPECT_EQ(dumpJson(state.products[i].toJson()), dumpJson(UserProductsResponse::fromJson(maps[size_t(i)]).toJson()));

    // An empty list is stored as an empty document, as before.
    runTask(ProductService::saveProductState(guard, {}));
    EXPECT_EQ(disk.plaintext(), std::string(R"({"data":[]})"));
}
