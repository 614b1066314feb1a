/*
 * Checks how service packages in raw JSON become user products, with text lines turned into
 * classic nodes and JSON objects into new-system nodes. Most tests call the synchronous conversion
 * through convert, or through convertNode when a single node matters. The last two use a
 * RefreshService object, which converts on a worker or in place and remembers its latest result
 * until clearCache. Where log messages are counted, the LogCapture is created before the
 * conversion starts.
 */
#include "models/products/country.h"
#include "services/products/node_service.h"
#include "services/products/refresh_service.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QSemaphore>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

// The result can be shorter than the input, because some packages give no product. Indexes into it
// therefore need not match those of the input.
QList<UserProductsResponse> convert(const QList<Json>& packages) {
    return RefreshService::_convertPackagesSync([&] {
        QList<V2RayServicePackage> out;
        for (const auto& p : packages) out.push_back({p});
        return out;
    }());
}

// Wraps one node in a package and unwraps the result. The package uuid is passed along because a
// vless node takes its uuid from there.
NewSystemProduct convertNode(const Json& node, const char* uuid = "pkg") {
    const auto products = convert({Json{{"uuid", uuid}, {"node", Json::array({node})}}});
    // Throws unless exactly one node came out, since first() must not be called on an empty list.
    // A dropped node then fails the test with a clear message.
    if (products.size() != 1 || products[0].newSystem->size() != 1) throw std::runtime_error("node not converted");
    return products[0].newSystem->first();
}

} // namespace

TEST(PackageConversion, ClassicLineGivesOneNode) {
    LogCapture log;
    // A line has nine fields split by "|": name, address, port and TLS come first, host is fifth,
    // path eighth and network ninth. The second line has eight and is skipped. The third has
    // "443a" as its port, which is no number, so it is skipped and logged.
    const auto products = convert({Json{{"package", "Basic"},
                                        {"uuid", "u-1"},
                                        {"nodes", Json::array({"HK 01|a.example|443|TLS|h|x|y|/p|ws",
                                                               "short|a|1|tls|h|x|y|/p",
                                                               "bad|a|443a|tls|h|x|y|/p|ws"})}}});
    ASSERT_EQ(products.size(), 1);
    const auto& p = products[0];
    EXPECT_EQ(p.name, "Basic");
    EXPECT_EQ(p.result, "success");
    ASSERT_EQ(p.classic->size(), 1);
    const auto& n = p.classic->first();
    EXPECT_EQ(n.name, "HK 01");
    EXPECT_EQ(n.address, "a.example");
    EXPECT_EQ(n.port, 443);
    EXPECT_TRUE(n.tls);
    EXPECT_EQ(n.host, "h");
    EXPECT_EQ(n.wsPath, "/p");
    EXPECT_EQ(n.network, UserProductNetworkType::websocket);
    EXPECT_EQ(n.crypto, UserProductCrypto::none);
    // The line itself has no field for the uuid, so the node gets that of its package.
    EXPECT_EQ(n.uuid, "u-1");
    // The region is derived from the name "HK 01".
    EXPECT_EQ(n.region, Country::hk);
    EXPECT_EQ(log.count("Error parsing classic node: "), 1);  // the short line is silent
}

TEST(PackageConversion, PackageFormsAndNames) {
    const Json line = "n|a|1|none|h|x|y|/p|tcp";
    // Seven packages go in and five products come out. The one whose single line is too short
    // gives no product, while the one with a name and date but no node list does.
    const auto products = convert({
        Json{{"uuid", "A"}, {"nodes", Json::array({line})}, {"due_date", "d1"}, {"next_due_date", "ignored"}},
        Json{{"uuid", "B"}, {"nodes", Json::array({line})}},
        Json{{"nodes", Json::array()}, {"node", Json::array({Json{{"type", "trojan"}, {"client_port", "443"}}})},
             {"package", "P"}, {"due_date", "ignored"}},
        Json{{"nodes", Json::array({"too|short"})}},
        Json{{"package_name", "Empty"}, {"due_date", "d2"}},
        Json{{"nodes", "not a list"}},
        Json::object(),
    });
    ASSERT_EQ(products.size(), 5);
    // A classic package without a name is called "v2old", and its due_date is used before
    // next_due_date.
    EXPECT_EQ(products[0].name, "v2old");
    EXPECT_EQ(products[0].dueDate, "d1");
    EXPECT_EQ(products[0].classic->first().uuid, "A");
    EXPECT_EQ(products[1].classic->first().uuid, "B");
    EXPECT_EQ(products[2].name, "P");
    // For a package with new-system nodes the due_date key is not read, so the date stays unset.
    EXPECT_FALSE(products[2].dueDate.has_value());
    EXPECT_EQ(products[2].newSystem->size(), 1);
    EXPECT_EQ(products[3].name, "Empty");
    EXPECT_EQ(products[3].dueDate, "d2");
    EXPECT_FALSE(ProductUtils::hasNodes(products[3]));
    EXPECT_EQ(products[4].name, "Unknown Package");
}

TEST(PackageConversion, CountersTakeTheFirstReadableKey) {
    // Each counter tries several keys: "x" in upload is not a number, so " 7 " in u is used, with
    // its spaces ignored. A fraction is cut, 3.9 to 3, and numbers written as text are accepted.
    const auto products = convert({Json{{"upload", "x"}, {"u", " 7 "}, {"download", 3.9}, {"traffic", "100"}}});
    ASSERT_EQ(products.size(), 1);
    EXPECT_EQ(products[0].u, 7);
    EXPECT_EQ(products[0].d, 3);
    EXPECT_EQ(products[0].transferEnable, 100);
}

TEST(PackageConversion, NewSystemNodes) {
    const auto hy = convertNode(Json{{"type", "Hysteria2"}, {"client_port", "20000-30000"}, {"encryption", "ob"}});
    EXPECT_EQ(hy.port, 20000);
    EXPECT_EQ(hy.clientPortRange, "20000-30000");
    EXPECT_EQ(hy.obfsPassword, "ob");
    EXPECT_EQ(hy.protocolType, NewProtocolType::hysteria2);
    EXPECT_EQ(convertNode(Json{{"type", "hysteria2"}, {"client_port", 8443}}).port, 8443);

    const auto vless = convertNode(Json{{"type", "vless"}, {"client_port", 443}});
    EXPECT_EQ(vless.port, 443);
    EXPECT_FALSE(vless.clientPortRange.has_value());
    EXPECT_EQ(vless.uuid, "pkg");
    // A missing port gives 0 and the node is kept, so code that uses the port has to expect 0.
    EXPECT_EQ(convertNode(Json{{"type", "vless"}}).port, 0);

    const auto trojan = convertNode(Json{{"type", "trojan"}, {"allow_insecure", "1"}, {"tls", "TLS"}});
    EXPECT_TRUE(trojan.allowInsecure);
    EXPECT_TRUE(trojan.tls);
    // The flag accepts 1 as text or number; the word "true" does not count as set.
    EXPECT_FALSE(convertNode(Json{{"type", "trojan"}, {"allow_insecure", "true"}}).allowInsecure);
    EXPECT_TRUE(convertNode(Json{{"type", "trojan"}, {"allow_insecure", 1}}).allowInsecure);

    // The settings arrive as JSON inside a string and are parsed. Text that cannot be parsed
    // becomes null without losing the node.
    const auto settings = convertNode(Json{{"type", "vmess"}, {"network_settings_json", R"({"path":"/x"})"}});
    EXPECT_EQ(settings.networkSettingsJson, (Json{{"path", "/x"}}));
    EXPECT_TRUE(convertNode(Json{{"type", "vmess"}, {"network_settings_json", "{oops"}}).networkSettingsJson.is_null());
}

TEST(PackageConversion, RealityNodes) {
    // Server names sit on two levels here. Those inside realitySettings are taken first, and the
    // empty entry is passed over, which leaves "inner.example".
    const Json settings{{"realitySettings", {{"serverNames", {"", "inner.example"}}, {"shortIds", {"ab"}}}},
                        {"serverNames", {"outer.example"}}};
    const auto inner = convertNode(Json{{"type", "vless"}, {"tls", "ReAlItY"}, {"network_settings_json", settings},
                                        {"snidomain", "sni.example"}});
    EXPECT_EQ(inner.serverName, "inner.example");
    EXPECT_EQ(inner.shortId, "ab");
    // Reality is not counted as plain TLS, so the flag stays false although the tls field is
    // filled.
    EXPECT_FALSE(inner.tls);
    EXPECT_EQ(inner.sni, "sni.example");

    const auto outer = convertNode(
        Json{{"type", "vless"}, {"tls", "reality"}, {"network_settings_json", Json{{"serverNames", {"outer.example"}}}}});
    EXPECT_EQ(outer.serverName, "outer.example");
    // The server name is looked for in realitySettings, then on the outer level, then in
    // snidomain. If none of them has one, a default is filled in.
    const auto sni = convertNode(Json{{"type", "vless"}, {"tls", "reality"}, {"snidomain", "sni.example"}});
    EXPECT_EQ(sni.serverName, "sni.example");
    const auto fallback = convertNode(Json{{"type", "vless"}, {"tls", "reality"}});
    ASSERT_TRUE(fallback.serverName.has_value());
    EXPECT_FALSE(fallback.serverName->isEmpty());
    // No short id was given, so one of two characters is supplied. The test checks its length and
    // not its value.
    EXPECT_EQ(fallback.shortId->size(), 2);

    // For vless a value in encryption is enough to make it a Reality node, even without a tls
    // field. It ends up as both publicKey and method. The trojan check below shows that the type
    // has to be vless.
    const auto byKey = convertNode(Json{{"type", "vless"}, {"encryption", "pubkey"}});
    EXPECT_TRUE(RefreshService::isRealityVlessNode(Json{{"type", "vless"}, {"encryption", "pubkey"}}));
    EXPECT_EQ(byKey.publicKey, "pubkey");
    EXPECT_EQ(byKey.method, "pubkey");
    EXPECT_FALSE(RefreshService::isRealityVlessNode(Json{{"type", "trojan"}, {"tls", "reality"}}));
}

TEST(PackageConversion, BadAndUnknownNodes) {
    LogCapture log;
    // A text speed_limit and a numeric name each raise an error that costs one node and one log
    // line, not the package. The unknown type "tuic" is no error, and that node stays.
    const auto products = convert({Json{{"uuid", "p"},
                                        {"node", Json::array({Json{{"type", "trojan"}, {"speed_limit", "100"}},
                                                              Json{{"type", "tuic"}, {"name", "T"}},
                                                              Json{{"type", "vless"}, {"name", 5}}})}}});
    EXPECT_EQ(log.count("Error parsing new node: "), 2);
    ASSERT_EQ(products.size(), 1);
    ASSERT_EQ(products[0].newSystem->size(), 1);
    EXPECT_EQ(products[0].newSystem->first().protocolType, NewProtocolType::unknown);
    // The package counts as having nodes although none can be dialled: hasNodes looks at the
    // lists, while collectProductNodes leaves out the unknown protocol. Without members there is
    // no default automatic node.
    EXPECT_TRUE(ProductUtils::hasNodes(products[0]));
    EXPECT_TRUE(NodeService::collectProductNodes(products[0]).isEmpty());
    EXPECT_FALSE(NodeService::buildDefaultAutoNode(products[0]).has_value());
}

// The parameter says whether the worker is made to fail: false takes its result, true forces the
// conversion in place.
class ConversionRun : public ::testing::TestWithParam<bool> {};

TEST_P(ConversionRun, WorkerAndInPlaceAgreeAndRemember) {
    RefreshService service;
    service.failWorkerForTest = GetParam();
    // The third entry is a string, not an object. It is dropped with one log line, and the two
    // packages before it still convert.
    const QList<Json> input{Json{{"package", "C"}, {"uuid", "u"}, {"nodes", Json::array({"a|b|1|tls|h|x|y|/|ws"})}},
                            Json{{"package_name", "N"}, {"node", Json::array({Json{{"type", "vless"}}})}},
                            Json("not a package")};
    LogCapture log;
    const auto products = runTask(service.convertPackagesToUserProducts(input));
    EXPECT_EQ(log.count("❌ Dropped unsupported package during local conversion: "), 1);
    ASSERT_EQ(products.size(), 2);
    EXPECT_EQ(products[0].classic->first().uuid, "u");
    EXPECT_EQ(products[1].newSystem->first().protocolType, NewProtocolType::vless);
    // Read back from the worker's JSON, products carry an empty package list and no message.
    EXPECT_EQ(products[0].package.has_value(), !GetParam());
    EXPECT_EQ(products[0].message.has_value(), GetParam());
    ASSERT_TRUE(service.lastConvertedProductTexts().has_value());
    ASSERT_EQ(service.lastConvertedProductTexts()->size(), 2u);
    // The service keeps every product as JSON text too, in the order of the products, so index 1
    // is package "N".
    EXPECT_EQ(parseJson((*service.lastConvertedProductTexts())[1]).value_or(Json())["name"], "N");
    EXPECT_EQ(service.lastConvertedProducts()->size(), 2);

    // An empty run replaces the remembered result with an empty one, so nothing of the earlier run
    // remains.
    const auto none = runTask(service.convertPackagesToUserProducts(QList<Json>{}));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(service.lastConvertedProductTexts()->empty());
    service.clearCache();
    // After clearing there is no value at all, which differs from the empty list an empty run
    // leaves.
    EXPECT_FALSE(service.lastConvertedProducts().has_value());
}

// Without this line the parameterised test above would have no values to run with.
INSTANTIATE_TEST_SUITE_P(Paths, ConversionRun, ::testing::Values(false, true));

// A service that goes while its conversion is still on the worker lets go of the work: the wait
// ends at once without a value, the gone service is not written to, and the products the worker
// makes afterwards are freed (a write after the end or anything left at exit fails this test under
// the sanitizers).
TEST(ConversionWorker, AServiceThatGoesWhileItsWorkerRunsLetsGoOfTheWork) {
    // Held by a pointer so that the service can be destroyed in the middle of the test.
    auto service = std::make_unique<RefreshService>();
    QSemaphore started;
    QSemaphore proceed;
    // Runs on the worker just before it converts. It reports that the worker has begun and then
    // holds it until the test lets it go on.
    service->beforeWorkerForTest = [&] {
        started.release();
        proceed.acquire();
    };
    Json list = Json::array();
    for (int i = 0; i < 50; ++i)
        list.push_back(QStringLiteral("Node with a long name %1|node-%1.example.net|443|tls|h|x|y|/path|ws").arg(i).toStdString());
    const QList<Json> input{Json{{"package", "A package whose name is long"}, {"uuid", "u-1"}, {"nodes", list}}};
    // The shared handle outlives the service, so its state can still be asked for after the reset.
    auto conversion = share(service->convertPackagesToUserProducts(input));
    // Without this wait the service could go before the worker had begun, which would be another
    // case. The limit of 20 seconds keeps a worker that never starts from hanging the test.
    ASSERT_TRUE(started.tryAcquire(1, 20000));

    service.reset();
    // Lets pending events run, so that the end of the wait can reach the handle while the worker
    // is still held.
    drainEvents();
    EXPECT_TRUE(conversion.isDone());  // not waiting for the worker

    // The conversion itself runs from here, after the service has gone, which is the situation
    // under test.
    proceed.release();
    // The hook uses both semaphores by reference, so the worker has to finish before they go out
    // of scope.
    QThreadPool::globalInstance()->waitForDone();
    // Gives anything the worker posted at its end a chance to run, so a late write would happen
    // inside the test.
    drainEvents();
    ASSERT_TRUE(conversion.isDone());
    // The wait ended without products, and the handle reports that as a cancellation instead of an
    // empty list.
    EXPECT_THROW(waitFor(conversion), OperationCancelled);
}
