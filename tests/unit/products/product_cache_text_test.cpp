// The product cache's text is written straight from the records; other client versions read it as
// the JSON text the record trees gave, so it must stay that text byte for byte. It is read straight
// into the records as well, and whatever that reader takes or leaves to the tree of the text must
// come out as the tree's reader makes it.
#include "core/crypto/crypto.h"
#include "core/json/json_reader.h"
#include "core/json/json_text.h"
#include "core/service_root.h"
#include "models/products/product_json_text.h"
#include "services/products/product_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "support/bound_blobs.h"
#include "storage/secure_blob_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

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

// The index i picks the awkward text by i % 7, and its remainders by 2, 3 and 4 switch optional
// members on and off, so a run of indices mixes texts and shapes. For i = 5 the text is the lone
// surrogate, result, message and dueDate are absent, classic holds two records and package is
// present.
UserProductsResponse variedProduct(int i) {
    const QString text = kAwkward[i % std::size(kAwkward)];
    UserProductsResponse p;
    p.result = i % 2 ? std::optional<QString>() : QStringLiteral("success");
    p.name = text;
    p.email = QString();
    p.message = i % 3 ? std::optional<QString>() : text;
    // The two ends of the signed 64-bit range give the longest integer texts. The minimum has no
    // positive counterpart in 64 bits, so a writer that negated it before printing its digits
    // would fail here.
    p.u = std::numeric_limits<qint64>::max();
    p.d = std::numeric_limits<qint64>::min();
    p.transferEnable = -1;
    p.uuid = QStringLiteral("uuid-%1").arg(i);
    p.dueDate = i % 2 ? std::optional<QString>() : QStringLiteral("2027-01-01");
    // Three shapes of the list come out of i % 4: absent for 3, empty for 0 and 2, and two records
    // for 1. Absent and empty have to stay distinct in the text.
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
        // A record left at its defaults covers the members the one before it sets, in their unset
        // form.
        p.classic->push_back(UserClassicVmessProduct{});
    }
    p.newSystem = QList<NewSystemProduct>{};
    for (int k = 0; k < 3; ++k) {
        NewSystemProduct n;
        n.name = text + QString::number(k);
        n.address = QStringLiteral("n%1.example").arg(k);
        n.port = k * 1000;
        n.protocolType = NewProtocolType(k % 7);
        // The first node has no password while the later ones hold the awkward text, so one list
        // shows both states of the optional.
        n.password = k ? std::optional<QString>(text) : std::nullopt;
        n.tls = k == 1;
        // The settings are null in the first node and a nested map in the others. There the
        // awkward text lies deep in the tree, beside an empty list and a real with a whole value,
        // 1.0, which must be written just as the tree writes it.
        n.networkSettingsJson =
            k == 0 ? Json() : Json{{"serverNames", Json::array({toStd(text), "a"})}, {"shortIds", Json::array()}, {"x", 1.0}};
        n.speedLimit = -k;
        p.newSystem->push_back(n);
    }
    if (i % 4 != 2) {
        PackageInfo pi;
        // The dereference relies on p.uuid having been set above for every i.
        pi.uuid = *p.uuid;
        pi.packageName = text;
        pi.remainingTraffic = 12.5;
        // Reals whose text is easy to get wrong: one large enough for an exponent and, for odd i,
        // a negative zero whose sign must survive.
        pi.allTraffic = 1e21;
        pi.percentage = i % 2 ? -0.0 : 100.0;
        pi.usageLog = i % 2 ? Json::array() : Json::array({1, 2.5, "x", nullptr, Json::object()});
        pi.app = i % 2 ? Json() : Json{{"nested", Json{{"k", toStd(text)}, {"n", -3}}}};
        NodeInfo ni;
        ni.name = text;
        ni.clientPort = QStringLiteral("20000-30000");
        ni.tls = text;
        // The settings of this record are a text that itself holds JSON, so its quotes have to be
        // escaped once more when the record is written.
        ni.networkSettingsJson = toStd(QStringLiteral(R"({"realitySettings":{"serverNames":["a.example"]}})"));
        ni.backendPort = 443;
        ni.speedLimit = std::numeric_limits<qint64>::max();
        pi.node = {ni, NodeInfo{}};
        p.package = QList<PackageInfo>{pi, PackageInfo{}};
    }
    return p;
}

} // namespace

// Fourteen products make two rounds over the seven texts. Since i and i + 7 differ in parity, each
// text meets both the even and the odd choices of variedProduct. The writer appends to the string
// it is given, so every product starts with a new one.
TEST(ProductCacheText, EveryRecordWritesTheTextOfItsTree) {
    for (int i = 0; i < 14; ++i) {
        const UserProductsResponse p = variedProduct(i);
        std::string text;
        appendProductJson(text, p);
        EXPECT_EQ(text, dumpJson(p.toJson())) << "product " << i;
    }
    // A product with nothing set shows how the writer treats each member in its default state.
    std::string empty;
    appendProductJson(empty, UserProductsResponse{});
    EXPECT_EQ(empty, dumpJson(UserProductsResponse{}.toJson()));
}

namespace {

// A product cache on a real temporary directory with a fake keyring. The members depend on those
// declared above them: the store needs the directory, the safe storage the store, and the blobs
// the secure storage. C++ builds them in this order and destroys them in reverse, so moving a
// declaration can leave one member using another that is not built yet or already gone.
struct CacheOnDisk {
    qn::test::TempDir dir;
    KeyValueStore kv{dir.path(), Clock::system()};
    // The lambda captures this and hands out the address of kv, so the struct has to stay where it
    // was built.
    SafeStorageService safe{[this] { return &kv; }, Clock::system()};
    RootBinding<SafeStorageService> binding{safe, "SafeStorageService"};
    StorageInitService init;
    // The backend is shared with the secure storage service, which lets plaintext() look up the
    // very key that service stored.
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    SecureStorageService secure{Clock::system(), keyring};
    BoundBlobs blobs{secure};
    BoundLaunchMemo launch;

    // The store is run to completion before the safe storage starts on top of it, and init is
    // marked as done only after that. Draining the events here keeps start-up work out of the
    // test's own steps.
    CacheOnDisk() {
        runTask(kv.initialize());
        safe.initialize(init);
        init.markInitialized();
        drainEvents();
    }
    // The body of a destructor runs before the members are destroyed, so work still queued meets
    // live services.
    ~CacheOnDisk() {
        drainEvents();
    }
    // The stored blob opened with the keyring's key, as any client version opens it.
    std::optional<std::string> plaintext() {
        // The store is read beneath the services, so queued work has to run before the look at
        // what was written.
        drainEvents();
        const auto blob = kv.read("products");
        if (!blob || !blob->is_string()) return std::nullopt;
        // The blob reads v1:nonce:body. Base64 has no colon in its alphabet, so a well-formed blob
        // splits into exactly three parts, and any other count means another format.
        const QList<QByteArray> parts = QByteArray::fromStdString(blob->get<std::string>()).split(':');
        if (parts.size() != 3 || parts[0] != "v1") return std::nullopt;
        const auto key = crypto::base64Decode(keyring->entries.at(SecureBlobService::kKeyEntry).toLatin1());
        const auto nonce = crypto::base64Decode(parts[1]);
        const auto body = crypto::base64Decode(parts[2]);
        if (!key || !nonce || !body) return std::nullopt;
        // GCM checks an authentication tag, so a wrong key or an altered body ends in nullopt and
        // not in garbage text.
        const auto plain = crypto::aes256GcmDecrypt(*key, *nonce, *body);
        if (!plain) return std::nullopt;
        return plain->toStdString();
    }
};

} // namespace

// Saves 22 products and compares both directions with the tree: the opened blob must be the dump
// of the capped list, and loading it must give the records the tree's reader makes.
TEST(ProductCacheText, StoredBlobHoldsTheDocumentTextAndReadsBack) {
    CacheOnDisk disk;
    const auto guard = AccountWriteGuard::unbound("test");
    QList<UserProductsResponse> products;
    Json maps = Json::array();
    for (int i = 0; i < 22; ++i) {
        products << variedProduct(i);
        // The expected document stops at kMaxProducts although the list handed to the save may go
        // on, so the comparison below also proves where saving cuts it off.
        if (i < ProductService::kMaxProducts) maps.push_back(products.last().toJson());
    }
    runTask(ProductService::saveProductState(guard, products));

    // A missing blob or one that cannot be opened gives nullopt, which is unequal to any text, so
    // those failures show here too.
    EXPECT_EQ(disk.plaintext(), dumpJson(Json{{"data", maps}}));
    const ProductState state = runTask(ProductService::loadProductState(guard));
    ASSERT_EQ(state.products.size(), ProductService::kMaxProducts);
    // The loaded products are compared with the tree's reading of maps and not with maps itself,
    // because reading is no exact inverse of writing: message, for one, is written but not read
    // back.
    for (int i = 0; i < ProductService::kMaxProducts; ++i)
        EXPECT_EQ(dumpJson(state.products[i].toJson()), dumpJson(UserProductsResponse::fromJson(maps[size_t(i)]).toJson()));

    // An empty list is stored as an empty document, as before.
    runTask(ProductService::saveProductState(guard, {}));
    EXPECT_EQ(disk.plaintext(), std::string(R"({"data":[]})"));
}

namespace {

// One node as the panel's packages give it, then as converted, in the shapes the cache may hold.
const char* const kNode =
    R"({"type":"vless","name":"東京 \"1\" 🇯🇵","address":"n1.example","client_port":"443","backend_port":443,)"
    R"("tls":"reality","network":"tcp","snidomain":null,"network_settings_json":"{\"a\":[1]}","encryption":null,)"
    R"("rate":1,"traffic_rate":2,"country":"jp","limit":0,"speed_limit":100,"tag":"","online":3,"server_key":"k\u00e9"})";
// In a raw string the backslashes reach the JSON as they stand. The escape in the password is
// optional and reads as a plain slash, while the one in sni puts a NUL inside the text, so a
// reader that took it for a C string would stop after the s.
const char* const kNewNode =
    R"({"name":"JP 1","address":"n1.example","port":443,"protocolType":"vless","serverKey":null,"method":null,)"
    R"("password":"p\/w","obfsPassword":null,"serverName":"a.example","publicKey":"pk","shortId":"ab","tls":true,)"
    R"("wsPath":null,"sni":"s\u0000x","uuid":"u-1","flow":"xtls","fingerprint":"chrome","country":"jp",)"
    R"("allow_insecure":false,"network_settings_json":{"realitySettings":{"serverNames":["a"],"x":1.5}},)"
    R"("clientPortRange":null,"speed_limit":7})";

// Both lists are spliced in as raw JSON, so a caller can pass null or a broken list as well as a
// good one. The fixed part mixes number forms on purpose: a number held as text, a real where an
// integer is expected, an exponent and a negative zero.
std::string productText(const std::string& nodes, const std::string& newSystem, const std::string& extra = {}) {
    return R"({"result":"success","name":"Ünïcode ✓","email":null,"message":null,"classic":[],"newSystem":)" + newSystem +
           R"(,"u":1,"d":2,"transferEnable":3,"uuid":"bench","package":[{"status":"Active","uuid":"bench","upload":5,)"
           R"("download":"6","transfer_enable":7.9,"remaining_traffic":"12.5","all_traffic":1e21,"percentage":-0.0,)"
           R"("enable_subscription":"1","github_resource":"","last_use_time":0,"package_name":"P\tQ",)"
           R"("next_due_date":"2027-01-01","usage_log":[1,2.5,"x",null,{}],"usage_day":[],"node":)" +
           nodes + R"(,"app":{"k":[true]}}],"dueDate":null)" + extra + "}";
}

// Changes the first occurrence only: with the two equal nodes of kNodes, an edit of the rate
// touches the first node and leaves the second as it was. A pattern that is not found fails the
// test, so a case cannot quietly run on the unedited text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The same node stands twice so that the sharing of equal texts can be checked between the two.
const std::string kNodes = std::string("[") + kNode + "," + kNode + "]";
const std::string kNewNodes = std::string("[") + kNewNode + "]";

// The tree's reading of a text, as dumpJson of the records (or the error it throws).
std::string treeReading(const std::string& text) {
    // No dump of a record equals this word, so a direct reader that took a text the parser refuses
    // would fail the comparison.
    const auto tree = parseJson(text);
    if (!tree) return "unparsable";
    try {
        return dumpJson(UserProductsResponse::fromJson(*tree).toJson());
    } catch (const std::exception& e) {
        // The message is part of the reading, so both readers have to fail with the same words and
        // not merely both fail.
        return std::string("error: ") + e.what();
    }
}

} // namespace

// Each case is read directly from its text, and two things are checked: whether the direct reader
// took it or left it to the tree, and, if it took it, that the records or the error equal the
// tree's.
TEST(ProductCacheText, RecordsReadStraightFromTheTextEqualThoseOfItsTree) {
    struct Case {
        const char* what;
        std::string text;
        bool taken;  // read without the tree
    };
    const std::string base = productText(kNodes, kNewNodes);
    const Case cases[] = {
        {"the written form, unicode and escapes", base, true},
        {"white space between every token", replaced(replaced(base, R"(,"u":1)", " ,\n\t\"u\" :  1 "), "[{", "[ \r\n {"), true},
        {"numbers as texts, texts as numbers, reals as integers",
         replaced(replaced(replaced(base, R"("backend_port":443)", R"("backend_port":"443")"), R"("client_port":"443")",
                           R"("client_port":443)"),
                  R"("rate":1)", R"("rate":1.9)"),
         true},
        {"a node's text member holding a map or a list",
         replaced(replaced(base, R"("country":"jp","limit")", R"("country":{"a":[1,"b"]},"limit")"), R"("tag":"")",
                  R"("tag":[1,null])"),
         true},
        {"members missing, null or unknown",
         replaced(replaced(base, R"("type":"vless","name")", R"("extra":{"deep":[{}]},"name")"), R"(,"online":3)",
                  R"(,"online":null)"),
         true},
        {"members in another order",
         replaced(replaced(base, R"("rate":1,"traffic_rate":2,)", ""), R"("online":3,)", R"("online":3,"traffic_rate":2,"rate":1,)"),
         true},
        {"no lists at all", R"({"result":null,"name":"n","u":12,"d":null,"transferEnable":4.5})", true},
        {"a null package and node lists", productText("null", "null"), true},
        {"an empty object", "{}", true},
        {"a repeated member of a node", replaced(base, R"("rate":1,)", R"("rate":1,"rate":"9",)"), false},
        {"a repeated member of the product", base.substr(0, base.size() - 1) + R"(,"name":"again"})", false},
        {"a node that is no object", productText(std::string("[") + kNode + ",7]", kNewNodes), false},
        {"a new-system node without its name", productText(kNodes, replaced(kNewNodes, R"("name":"JP 1",)", "")), false},
        {"a new-system node of the wrong type", productText(kNodes, replaced(kNewNodes, R"("port":443)", R"("port":"443")")), true},
        {"a number beyond 64 bits", replaced(base, R"("upload":5)", R"("upload":123456789012345678901234567890)"), false},
        {"a lone surrogate escape", replaced(base, R"("tag":"")", R"("tag":"\ud800")"), false},
        {"ill-formed UTF-8", replaced(base, "Ünïcode", "\xC3(nicode"), false},
        {"a syntax error", replaced(base, R"("u":1,)", R"("u":1,,)"), false},
        {"trailing text", base + "x", false},
    };
    for (const auto& c : cases) {
        UserProductsResponse direct;
        // The reader gets a pointer and a length into c.text, which outlives it as an element of
        // cases.
        JsonTextReader in(c.text.data(), qsizetype(c.text.size()));
        in.shareTexts();
        bool taken = false;
        std::string reading;
        try {
            // Reading one product is not enough, since the text must also end there. In the
            // trailing text case the product itself is whole and only finished() can turn it down.
            taken = readProductJson(direct, in) && in.finished();
            reading = dumpJson(direct.toJson());
        } catch (const std::exception& e) {
            // An exception counts as taken: the direct reader has then given its own verdict, and
            // nothing would go on to ask the tree.
            taken = true;
            reading = std::string("error: ") + e.what();
        }
        EXPECT_EQ(taken, c.taken) << c.what;
        // A reader that gives up may leave the records half filled, so its reading is compared
        // only when it took the text.
        if (taken) EXPECT_EQ(reading, treeReading(c.text)) << c.what;
    }

    // Equal short texts of thousands of nodes are held once.
    const std::string text = productText(kNodes, kNewNodes);
    UserProductsResponse p;
    JsonTextReader in(text.data(), qsizetype(text.size()));
    in.shareTexts();
    ASSERT_TRUE(readProductJson(p, in));
    const auto& nodes = p.package->first().node;
    ASSERT_EQ(nodes.size(), 2);
    // Addresses are compared, not contents. QString is implicitly shared, so equal constData()
    // means one buffer, whereas two separate copies of the same word would pass a comparison by
    // value.
    EXPECT_EQ(nodes[0].country.constData(), nodes[1].country.constData());
    EXPECT_EQ(nodes[0].tls->constData(), nodes[1].tls->constData());
}

namespace {

// The cache as a client stores it, sealing the given document text (and the selected product's).
void storeSealed(CacheOnDisk& disk, std::string document, std::string selected = {}) {
    const auto caller = QStringLiteral("test");
    const auto guard = AccountWriteGuard::unbound("test");
    const auto seal = [](std::string text) { return runTask(SecureBlobService::instance().encryptObjectText(std::move(text))); };
    disk.safe.write(QStringLiteral("products_timestamp"), Clock::system().epochMs(), caller, guard);
    disk.safe.write(QStringLiteral("products"), seal(std::move(document)), caller, guard);
    // An empty selected text means that no selected product is stored at all, rather than an empty
    // one.
    if (!selected.empty()) disk.safe.write(QStringLiteral("selectedProduct"), seal(std::move(selected)), caller, guard);
    drainEvents();
}

// One dump to a line, so a difference in number, order or content of the products shows in a
// single comparison. An empty list gives an empty text.
std::string listReading(const QList<UserProductsResponse>& products) {
    std::string out;
    for (const auto& p : products) out += dumpJson(p.toJson()) + "\n";
    return out;
}

} // namespace

// The load through the service: what the tree of the stored document gives, whichever reader ran.
TEST(ProductCacheText, TheCacheLoadsAsItsTreeReads) {
    const std::string good = productText(kNodes, kNewNodes);
    // A repeated member is something the direct reader leaves to the tree, as the test above
    // establishes, so this product forces the other path.
    const std::string repeated = replaced(good, R"("rate":1,)", R"("rate":1,"rate":"9",)");
    std::string many, manyOneRepeated;
    // Two products more than the cap, with a comma before each but the first. In the second list
    // only the product at index 3 has the repeated member, so its neighbours are ones the direct
    // reader can take.
    for (int i = 0; i < ProductService::kMaxProducts + 2; ++i) {
        many += (i ? "," : "") + good;
        manyOneRepeated += (i ? "," : "") + (i == 3 ? repeated : good);
    }
    struct Case {
        const char* what;
        std::string document;
        qsizetype products;  // -1: the cache is unreadable and cleared
    };
    // The cap decides whether a bad element matters: the 7 after it is never looked at, while the
    // empty list in second place spoils the whole cache. The nested data member under x must not
    // be mistaken for the product list.
    const Case cases[] = {
        {"products past the cap are not read", R"({"data":[)" + many + "]}", ProductService::kMaxProducts},
        {"one product left to the tree", R"({"data":[)" + manyOneRepeated + "]}", ProductService::kMaxProducts},
        {"a product past the cap is not checked", R"({"x":{"data":1},"data":[)" + many + ",7]}", ProductService::kMaxProducts},
        {"a document without its list", R"({"other":[]})", 0},
        {"a product that is no object", R"({"data":[)" + good + ",[]]}", -1},
        {"a product whose node the tree refuses",
         R"({"data":[)" + productText(kNodes, replaced(kNewNodes, R"("tls":true)", R"("tls":"yes")")) + "]}", -1},
    };
    for (const auto& c : cases) {
        CacheOnDisk cache;
        storeSealed(cache, c.document);
        const ProductState state = runTask(ProductService::loadProductState(AccountWriteGuard::unbound("test")));
        QList<UserProductsResponse> expected;
        const auto tree = parseJson(c.document);
        ASSERT_TRUE(tree) << c.what;
        // For 0 and -1 the expected list stays empty, and the tree is not indexed, as its document
        // may have no list to index.
        if (c.products > 0)
            for (qsizetype i = 0; i < c.products; ++i)
                expected << UserProductsResponse::fromJson((*tree)["data"][size_t(i)]);
        EXPECT_EQ(listReading(state.products), listReading(expected)) << c.what;
        drainEvents();
        // An unreadable cache is dropped, a readable one kept.
        EXPECT_EQ(cache.kv.read("products").has_value(), c.products >= 0) << c.what;
    }
}

// The selected product is mostly one of the list: the two are then one set of records.
TEST(ProductCacheText, TheSelectedProductIsHeldOnceWithItsEqualInTheList) {
    const std::string first = productText(kNodes, kNewNodes);
    // The first occurrence is the product's own uuid, because the new-system node before it
    // carries a different one. The package inside keeps the old value.
    const std::string second = replaced(first, R"("uuid":"bench")", R"("uuid":"other")");
    // Being equal is a matter of the product and not of its bytes: added white space must still
    // lead to shared records. The last case changes a 3 into a 4, so a check by length and ends
    // alone would wrongly join two different products.
    const struct {
        const char* what;
        std::string selected;
        bool equal;
    } cases[] = {
        {"the very text", second, true},
        {"the same product written with white space", replaced(second, R"(,"u":1)", R"(, "u":1)"), true},
        {"as long, with the same first and last bytes", replaced(second, R"("transferEnable":3)", R"("transferEnable":4)"), false},
    };
    for (const auto& c : cases) {
        CacheOnDisk cache;
        storeSealed(cache, R"({"data":[)" + first + "," + second + "]}", c.selected);
        const ProductState state = runTask(ProductService::loadProductState(AccountWriteGuard::unbound("test")));
        ASSERT_EQ(state.products.size(), 2) << c.what;
        ASSERT_TRUE(state.selectedProduct) << c.what;
        EXPECT_EQ(dumpJson(state.selectedProduct->toJson()), dumpJson(UserProductsResponse::fromJson(*parseJson(c.selected)).toJson()))
            << c.what;
        EXPECT_EQ(dumpJson(state.products[1].toJson()), dumpJson(UserProductsResponse::fromJson(*parseJson(second)).toJson())) << c.what;
        // QList shares its buffer between copies, so one address means the nodes are in memory
        // once. For the unequal product the addresses have to differ.
        EXPECT_EQ(state.selectedProduct->newSystem->constData() == state.products[1].newSystem->constData(), c.equal) << c.what;
        EXPECT_EQ(state.selectedProduct->package->constData() == state.products[1].package->constData(), c.equal) << c.what;
    }
}

// Without its equal in the list the selected product is still what was stored: read on its own.
TEST(ProductCacheText, TheSelectedProductWithoutItsEqualInTheListIsReadOnItsOwn) {
    const std::string first = productText(kNodes, kNewNodes);
    const std::string other = replaced(first, R"("uuid":"bench")", R"("uuid":"other")");
    const std::string selectedTree = dumpJson(UserProductsResponse::fromJson(*parseJson(other)).toJson());
    // The second document is valid JSON but no object, so the list comes out empty. The selected
    // product lies under a key of its own and must still be read.
    for (const bool listReadable : {true, false}) {
        CacheOnDisk cache;
        storeSealed(cache, listReadable ? R"({"data":[)" + first + "]}" : std::string("[1,2]"), other);
        const ProductState state = runTask(ProductService::loadProductState(AccountWriteGuard::unbound("test")));
        EXPECT_EQ(state.products.size(), listReadable ? 1 : 0);
        ASSERT_TRUE(state.selectedProduct) << listReadable;
        EXPECT_EQ(dumpJson(state.selectedProduct->toJson()), selectedTree) << listReadable;
    }
}
