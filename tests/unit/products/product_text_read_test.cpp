// The product cache is read straight from its text into records; whatever that reader leaves to
// the tree of the text must come out as the tree's reader makes it, and so must what it takes.
#include "core/json/json_reader.h"
#include "core/service_root.h"
#include "models/products/product_json_text.h"
#include "services/products/product_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_blob_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/bound_blobs.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// One node as the panel's packages give it, then as converted, in the shapes the cache may hold.
const char* const kNode =
    R"({"type":"vless","name":"東京 \"1\" 🇯🇵","address":"n1.example","client_port":"443","backend_port":443,)"
    R"("tls":"reality","network":"tcp","snidomain":null,"network_settings_json":"{\"a\":[1]}","encryption":null,)"
    R"("rate":1,"traffic_rate":2,"country":"jp","limit":0,"speed_limit":100,"tag":"","online":3,"server_key":"k\u00e9"})";
const char* const kNewNode =
    R"({"name":"JP 1","address":"n1.example","port":443,"protocolType":"vless","serverKey":null,"method":null,)"
    R"("password":"p\/w","obfsPassword":null,"serverName":"a.example","publicKey":"pk","shortId":"ab","tls":true,)"
    R"("wsPath":null,"sni":"s\u0000x","uuid":"u-1","flow":"xtls","fingerprint":"chrome","country":"jp",)"
    R"("allow_insecure":false,"network_settings_json":{"realitySettings":{"serverNames":["a"],"x":1.5}},)"
    R"("clientPortRange":null,"speed_limit":7})";

// The arguments are pasted in as JSON text without a check: nodes and newSystem may be a list or
// the word null, and extra has to bring its own leading comma, as it lands just before the closing
// brace. The package mixes the forms a number can have: upload is 5, download is the text "6",
// transfer_enable is 7.9.
std::string product(const std::string& nodes, const std::string& newSystem, const std::string& extra = {}) {
    return R"({"result":"success","name":"Ünïcode ✓","email":null,"message":null,"classic":[],"newSystem":)" + newSystem +
           R"(,"u":1,"d":2,"transferEnable":3,"uuid":"bench","package":[{"status":"Active","uuid":"bench","upload":5,)"
           R"("download":"6","transfer_enable":7.9,"remaining_traffic":"12.5","all_traffic":1e21,"percentage":-0.0,)"
           R"("enable_subscription":"1","github_resource":"","last_use_time":0,"package_name":"P\tQ",)"
           R"("next_due_date":"2027-01-01","usage_log":[1,2.5,"x",null,{}],"usage_day":[],"node":)" +
           nodes + R"(,"app":{"k":[true]}}],"dueDate":null)" + extra + "}";
}

// Edits the first match alone: kNodes holds the same node twice, so changing one of its members
// alters the first copy and leaves the second as written. A pattern that does not occur fails the
// test, since the case would otherwise run on the unedited text. The check is an EXPECT because
// ASSERT needs a function returning void.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Two identical nodes put equal texts at two places of one document, which the check of shared
// buffers further down relies on.
const std::string kNodes = std::string("[") + kNode + "," + kNode + "]";
const std::string kNewNodes = std::string("[") + kNewNode + "]";

// The tree's reading of a text, as dumpJson of the records (or the error it throws).
std::string treeReading(const std::string& text) {
    // Failures become text too: no tree gives "unparsable", and a refusal by fromJson gives
    // "error: " with its message. The direct reading uses the same prefix, so two errors compare
    // equal when their messages do.
    const auto tree = parseJson(text);
    if (!tree) return "unparsable";
    try {
        return dumpJson(UserProductsResponse::fromJson(*tree).toJson());
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

} // namespace

// Each text the reader takes is also read through parseJson and fromJson, and the two results are
// compared as dumps, so a member lost or converted differently shows up. Each case also fixes
// whether the reader takes the text, because a reader that declined everything would otherwise
// pass unnoticed.
TEST(ProductTextRead, RecordsReadStraightFromTheTextEqualThoseOfItsTree) {
    struct Case {
        const char* what;
        std::string text;
        // False means the reader leaves the text to the tree, which may still make a record of it,
        // as with a repeated member. A thrown error counts as taken.
        bool taken;  // read without the tree
    };
    const std::string base = product(kNodes, kNewNodes);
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
        {"a null package and node lists", product("null", "null"), true},
        {"an empty object", "{}", true},
        {"a repeated member of a node", replaced(base, R"("rate":1,)", R"("rate":1,"rate":"9",)"), false},
        {"a repeated member of the product", base.substr(0, base.size() - 1) + R"(,"name":"again"})", false},
        {"a node that is no object", product(std::string("[") + kNode + ",7]", kNewNodes), false},
        {"a new-system node without its name", product(kNodes, replaced(kNewNodes, R"("name":"JP 1",)", "")), false},
        {"a new-system node of the wrong type", product(kNodes, replaced(kNewNodes, R"("port":443)", R"("port":"443")")), true},
        {"a number beyond 64 bits", replaced(base, R"("upload":5)", R"("upload":123456789012345678901234567890)"), false},
        {"a lone surrogate escape", replaced(base, R"("tag":"")", R"("tag":"\ud800")"), false},
        {"ill-formed UTF-8", replaced(base, "Ünïcode", "\xC3(nicode"), false},
        {"a syntax error", replaced(base, R"("u":1,)", R"("u":1,,)"), false},
        {"trailing text", base + "x", false},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty record, so nothing read for an earlier one can appear in
        // the dump.
        UserProductsResponse direct;
        JsonTextReader in(c.text.data(), qsizetype(c.text.size()));
        in.shareTexts();
        bool taken = false;
        std::string reading;
        try {
            // The base text followed by "x" begins with a complete product, so finished() is
            // needed to see that something comes after it.
            taken = readProductJson(direct, in) && in.finished();
            reading = dumpJson(direct.toJson());
        } catch (const std::exception& e) {
            // An exception is an answer and not a hand-over: the reader has judged the text, and
            // its message must be the one the tree's conversion gives.
            taken = true;
            reading = std::string("error: ") + e.what();
        }
        EXPECT_EQ(taken, c.taken) << c.what;
        if (taken) EXPECT_EQ(reading, treeReading(c.text)) << c.what;
    }

    // Equal short texts of thousands of nodes are held once.
    const std::string text = product(kNodes, kNewNodes);
    UserProductsResponse p;
    JsonTextReader in(text.data(), qsizetype(text.size()));
    in.shareTexts();
    ASSERT_TRUE(readProductJson(p, in));
    const auto& nodes = p.package->first().node;
    ASSERT_EQ(nodes.size(), 2);
    // Addresses are compared, not contents: two separate copies of "jp" would be equal as strings
    // and still fail here. shareTexts() has to be called before the read for this to hold.
    EXPECT_EQ(nodes[0].country.constData(), nodes[1].country.constData());
    EXPECT_EQ(nodes[0].tls->constData(), nodes[1].tls->constData());
}

namespace {

// Members are built in this order and destroyed in reverse. The folder comes first because kv
// takes its path, and safe and binding follow the store they work on, so the folder is removed
// after all of its users are gone.
struct Cache {
    QTemporaryDir dir;
    KeyValueStore kv{dir.path(), Clock::system()};
    SafeStorageService safe{[this] { return &kv; }, Clock::system()};
    RootBinding<SafeStorageService> binding{safe, "SafeStorageService"};
    StorageInitService init;
    SecureStorageService secure{std::make_shared<FakeKeyringBackend>()};
    BoundBlobs blobs{secure};
    AccountWriteGuard guard = AccountWriteGuard::unbound("test");

    // The store is brought up first, then safe is given init, and init is marked last. The drain
    // handles events queued by these steps before the test goes on.
    Cache() {
        runTask(kv.initialize());
        safe.initialize(init);
        init.markInitialized();
        drainEvents();
    }
    // A destructor's body runs before the members are destroyed, so events still pending here find
    // kv, safe and blobs alive.
    ~Cache() { drainEvents(); }

    // The cache as a client stores it, sealing the given document text (and the selected product's).
    void store(std::string document, std::string selected = {}) {
        const auto caller = QStringLiteral("test");
        const auto seal = [](std::string text) { return runTask(SecureBlobService::instance().encryptObjectText(std::move(text))); };
        // The timestamp is the current time and is written unsealed, while the documents go
        // through seal first. An empty selected text writes no selectedProduct entry at all. The
        // drain comes last, so queued events are handled before the caller loads.
        safe.write(QStringLiteral("products_timestamp"), Clock::system().epochMs(), caller, guard);
        safe.write(QStringLiteral("products"), seal(std::move(document)), caller, guard);
        if (!selected.empty()) safe.write(QStringLiteral("selectedProduct"), seal(std::move(selected)), caller, guard);
        drainEvents();
    }
};

std::string listReading(const QList<UserProductsResponse>& products) {
    // One line per product in list order, so a missing, extra or misplaced product makes the texts
    // differ.
    std::string out;
    for (const auto& p : products) out += dumpJson(p.toJson()) + "\n";
    return out;
}

} // namespace

// The load through the service: what the tree of the stored document gives, whichever reader ran.
TEST(ProductTextRead, TheCacheLoadsAsItsTreeReads) {
    const std::string good = product(kNodes, kNewNodes);
    const std::string repeated = replaced(good, R"("rate":1,)", R"("rate":1,"rate":"9",)");
    // Both lists run two products past the cap. In manyOneRepeated the fourth product (i == 3) has
    // "rate" twice in a node, a form the reader leaves to the tree; that one product must not cost
    // the others their place or order.
    std::string many, manyOneRepeated;
    for (int i = 0; i < ProductService::kMaxProducts + 2; ++i) {
        many += (i ? "," : "") + good;
        manyOneRepeated += (i ? "," : "") + (i == 3 ? repeated : good);
    }
    struct Case {
        const char* what;
        std::string document;
        qsizetype products;  // -1: the cache is unreadable and cleared
    };
    const Case cases[] = {
        {"products past the cap are not read", R"({"data":[)" + many + "]}", ProductService::kMaxProducts},
        {"one product left to the tree", R"({"data":[)" + manyOneRepeated + "]}", ProductService::kMaxProducts},
        {"a product past the cap is not checked", R"({"x":{"data":1},"data":[)" + many + ",7]}", ProductService::kMaxProducts},
        {"a document without its list", R"({"other":[]})", 0},
        {"a product that is no object", R"({"data":[)" + good + ",[]]}", -1},
        {"a product whose node the tree refuses",
         R"({"data":[)" + product(kNodes, replaced(kNewNodes, R"("tls":true)", R"("tls":"yes")")) + "]}", -1},
    };
    for (const auto& c : cases) {
        Cache cache;
        cache.store(c.document);
        const ProductState state = runTask(ProductService::loadProductState(cache.guard));
        QList<UserProductsResponse> expected;
        const auto tree = parseJson(c.document);
        ASSERT_TRUE(tree) << c.what;
        // For 0 and -1 the expected list stays empty: both load as no products, and the check of
        // the stored entry below tells them apart. Otherwise the first c.products entries are
        // converted one by one, which leaves out the trailing 7 of the case that has it.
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
TEST(ProductTextRead, TheSelectedProductIsHeldOnceWithItsEqualInTheList) {
    const std::string first = product(kNodes, kNewNodes);
    // The first "uuid":"bench" in the text is the product's own; the one inside its package comes
    // later and stays as it is.
    const std::string second = replaced(first, R"("uuid":"bench")", R"("uuid":"other")");
    for (const bool equal : {true, false}) {
        Cache cache;
        // Not equal: the same product written with white space, which is read but not matched.
        cache.store(R"({"data":[)" + first + "," + second + "]}", equal ? second : replaced(second, R"(,"u":1)", R"(, "u":1)"));
        const ProductState state = runTask(ProductService::loadProductState(cache.guard));
        ASSERT_EQ(state.products.size(), 2);
        ASSERT_TRUE(state.selectedProduct);
        EXPECT_EQ(dumpJson(state.selectedProduct->toJson()), dumpJson(state.products[1].toJson()));
        // The address tells one shared list from two equal ones, and constData() on a const object
        // does not detach, so asking leaves the sharing as it was. With equal true the selected
        // text matches the second product byte for byte; with false a single added space keeps the
        // dumps equal but gives separate lists.
        EXPECT_EQ(state.selectedProduct->newSystem->constData() == state.products[1].newSystem->constData(), equal);
        EXPECT_EQ(state.selectedProduct->package->constData() == state.products[1].package->constData(), equal);
    }
}
