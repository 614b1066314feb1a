// The panel module client: its encodings against the panel's own, and its requests against the
// fake panel over HTTPS.
#include "account_api_harness.h"
#include "exceptions/api_path_exceptions.h"
#include "exceptions/storage_errors.h"
#include "services/account/auth_service.h"
#include "services/account/v2ray_socks_service.h"
#include "services/products/refresh_service.h"
#include "app_localizations.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <QRegularExpression>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeBilling;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;
using Op = V2RaySocksService::AuthcodeOperation;

namespace {

// Checks the panel client at two levels. The PanelEncoding tests call its codecs directly:
// ucAuthcode seals a text with a key, an expiry and an integrity tag, pairDecode takes off an
// outer layer of base-36 digit pairs, and decodeApiResponse undoes both. The PanelModule tests
// send whole requests through AccountApiHarness to a fake panel, where a test first sets the
// account's packages or a canned answer and then compares the packages or the failure that comes
// back. Static getAllPackages can move on to a further origin, while getPackages on a
// V2RaySocksService asks the one origin it was built with.
const QByteArray kKey = "test-panel-key-0123";
// Passed in as the current time, so the codec tests judge expiry without the machine's clock.
constexpr qint64 kNow = 1'780'000'000;

// Decoding has two ways to fail, and callers must expect both: a wrong key or a passed expiry
// gives an empty string, while malformed input throws FormatError.
TEST(PanelEncoding, AuthcodeRoundTripsAndRefusesAnotherKeyOrAnExpiredCode) {
    // The samples cover JSON punctuation, characters of two to four UTF-8 bytes, a long run and
    // the empty text. The musical sign is a surrogate pair in QString, so it also catches code
    // that works on single UTF-16 units.
    const QString texts[] = {QStringLiteral(R"({"email":"a@b.c","password":"p+/="})"), QStringLiteral("Ünïcødé ✓ 中文 𝄞"),
                             QString(20000, QLatin1Char('x')), QString()};
    for (const QString& text : texts) {
        const QString encoded = V2RaySocksService::ucAuthcode(text, Op::encode, kKey, kNow);
        // A code is four lowercase hex characters followed by Base64 without "=" padding. The "*"
        // in the pattern lets an empty tail through as well.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{4}[A-Za-z0-9+/]*$")).match(encoded).hasMatch()) << encoded.left(40).toStdString();
        EXPECT_EQ(V2RaySocksService::ucAuthcode(encoded, Op::decode, kKey, kNow), text);
        EXPECT_EQ(V2RaySocksService::ucAuthcode(encoded, Op::decode, "another-panel-key-1", kNow), QString());
        // The panel reads what the client wrote.
        EXPECT_EQ(FakeBilling::authcodeDecode(encoded, kKey, kNow), text);
    }
    // The panel's own codes, with and without an expiry.
    const QString panelCode = FakeBilling::authcodeEncode(QStringLiteral("{\"result\":\"success\"}"), kKey, kNow + 60);
    EXPECT_EQ(V2RaySocksService::ucAuthcode(panelCode, Op::decode, kKey, kNow), "{\"result\":\"success\"}");
    // The expiry second itself already counts as expired. A code made for kNow + 60 opens at kNow
    // and is refused at kNow + 60, so the expiry must lie strictly after the current time.
    EXPECT_EQ(V2RaySocksService::ucAuthcode(panelCode, Op::decode, kKey, kNow + 60), QString());
    EXPECT_THROW(V2RaySocksService::ucAuthcode(QStringLiteral("abcd*"), Op::decode, kKey, kNow), FormatError);
}

// A stream cipher lets a flipped ciphertext byte flip the same plain byte: only the integrity tag
// tells a tampered answer from a good one once its expiry still reads right.
TEST(PanelEncoding, AnswerChangedAfterAGoodExpiryDecodesToNothing) {
    // Plain ASCII, so its 34 characters are also 34 bytes and the size check below can use
    // message.size(). The cipher is then 26 + 34 = 60 bytes.
    const QString message = QStringLiteral(R"({"result":"success","packages":[]})");
    const QString code = FakeBilling::authcodeEncode(message, kKey, kNow + 60);
    ASSERT_EQ(V2RaySocksService::ucAuthcode(code, Op::decode, kKey, kNow), message);
    // The first four characters stand outside the Base64 part and must be cut off before decoding.
    const QByteArray cipher = QByteArray::fromBase64(code.mid(4).toLatin1());
    ASSERT_EQ(cipher.size(), 26 + message.size());
    // Tag bytes 10..25, then the message; the ten expiry digits stay as they were. A flip of the
    // top bit makes the head or the message non-ASCII: that answer takes the text reading, which
    // checks the tag as well.
    for (const char flip : {char(0x01), char(0x80)}) {
        // These are the first and last tag bytes, the first message byte, one inside the message
        // and the final one. Byte 37 is message byte 11, the "s" of "success": flipping its lowest
        // bit gives "r", which is still valid JSON, so parsing alone would not notice the change.
        for (const qsizetype at : {qsizetype(10), qsizetype(25), qsizetype(26), qsizetype(37), cipher.size() - 1}) {
            QByteArray tampered = cipher;
            tampered[at] = char(tampered.at(at) ^ flip);
            // The head is kept and the padding left off, so the changed code has the form of a
            // real one and differs in the chosen byte alone.
            const QString changed = code.left(4) + QString::fromLatin1(tampered.toBase64(QByteArray::OmitTrailingEquals));
            EXPECT_EQ(V2RaySocksService::ucAuthcode(changed, Op::decode, kKey, kNow), QString()) << "byte " << at << " flip " << int(uchar(flip));
            // The same damage seen through the full answer path: the empty string that ucAuthcode
            // returns must surface as FormatError, not as an empty package list.
            EXPECT_THROW(V2RaySocksService::decodeApiResponse(FakeBilling::pairEncode(changed, kKey), kKey, kNow), FormatError)
                << "byte " << at << " flip " << int(uchar(flip));
        }
    }
}

TEST(PanelEncoding, PairLayerAndBodyText) {
    const QString text = FakeBilling::authcodeEncode(QStringLiteral("payload"), kKey, 0);
    // The pair layer needs the same key on both sides but carries no expiry, so pairDecode takes
    // no time.
    EXPECT_EQ(V2RaySocksService::pairDecode(FakeBilling::pairEncode(text, kKey), kKey), text);
    // A last single character is ignored; letters of either case are digits.
    EXPECT_EQ(V2RaySocksService::pairDecode(FakeBilling::pairEncode(text, kKey).toUpper() + "z", kKey), text);
    EXPECT_THROW(V2RaySocksService::pairDecode(QStringLiteral("!!"), kKey), FormatError);
    // Both characters are valid base-36 digits, so it is the pair's value that is refused here,
    // not its alphabet.
    EXPECT_THROW(V2RaySocksService::pairDecode(QStringLiteral("00"), kKey), FormatError);
    // A lone 0xE9 is not valid UTF-8, so the body is read as Latin-1. The next line holds the same
    // letter as valid UTF-8, and both must give U+00E9.
    EXPECT_EQ(V2RaySocksService::decodeResponseBody(QByteArray("caf\xe9")), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(V2RaySocksService::decodeResponseBody(QByteArray("caf\xc3\xa9")), QStringLiteral("caf\u00e9"));
}

// Shared helpers for the request tests. The options from optionsOf hold a bare pointer to the
// harness's apiPath, so the harness must outlive every call made with them.
class PanelModule : public test::AccountApiTest {
protected:    static V2RaySocksOptions optionsOf(AccountApiHarness& api) {
        V2RaySocksOptions o;
        o.apiPath = api.apiPath.get();
        o.clock = api.clock;
        // Without a transport in the harness the field keeps its default, so the client picks its
        // own way to connect.
        if (api.transport) o.transport = api.transport;
        return o;
    }
    // Runs the task to its end and turns the outcome into one string, "none" or a prefix naming
    // the exception type plus its message, so a single comparison checks both. Handlers are tried
    // in order, so std::exception has to stay last or it could take the more specific types.
    static QString failureOf(Task<QList<V2RayServicePackage>> task) {
        try {
            test::runLong(std::move(task));
            return QStringLiteral("none");
        } catch (const ApiPathRetryableException& e) {
            return QStringLiteral("retryable:") + e.message();
        } catch (const PlainException& e) {
            return QStringLiteral("plain:") + e.message();
        } catch (const std::exception& e) {
            return QStringLiteral("other:") + QString::fromUtf8(e.what());
        }
    }
};

TEST_F(PanelModule, PackagesWithUnicodeAndLongPayloadsArriveAsThePanelSentThemOverHttps) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    Json packages = Json::array();
    // Odd ids are Active and even ones Suspended, which is what the checks on packages 7 and 8
    // rely on. The node strings alone come to 300 * 200 = 60,000 characters before any encoding.
    for (int i = 0; i < 300; ++i) {
        packages.push_back(Json{{"id", i}, {"name", "套餐 Ünïcødé ✓ #" + std::to_string(i)}, {"status", i % 2 ? "Active" : "Suspended"},
                                {"nodes", std::string(200, char('a' + i % 26))}});
    }
    api.billing().account(test::kEmail)->packages = packages;
    // Has to exist before the request starts, or lines logged during it would be missed.
    test::LogCapture logs;

    const auto got = test::runLong(V2RaySocksService::getAllPackages(test::kEmail, test::kPassword, optionsOf(api)));

    ASSERT_EQ(got.size(), 300);
    // Compares each package as a whole and by position, so a lost field or a changed order fails
    // too.
    for (int i = 0; i < 300; ++i) EXPECT_EQ(got[i].data, packages[size_t(i)]);
    EXPECT_EQ(got[7].name(), QString::fromUtf8("套餐 Ünïcødé ✓ #7"));
    EXPECT_TRUE(got[7].isActive());
    EXPECT_FALSE(got[8].isActive());
    EXPECT_GT(api.billing().lastPanelAnswer.size(), 100000);

    const auto sent = api.server().requestsTo(FakeBilling::panelPath());
    // One request for the whole list: the long answer arrives without paging or a second try.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "GET");
    // The credentials travel in the "data" query item, so the GET has no body.
    EXPECT_TRUE(sent[0].body.isEmpty());
    EXPECT_EQ(sent[0].header("user-agent").value_or(""), "quorbixnet(linux-amd64)/" QN_APP_VERSION);
    // Full decoding turns the percent escapes back into "+" and "/", which the pattern below
    // expects.
    const QString data = sent[0].queryItems().queryItemValue("data", QUrl::FullyDecoded);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{4}[A-Za-z0-9+/]+$")).match(data).hasMatch());
    // Base64's "+" and "/" travel escaped.
    EXPECT_FALSE(sent[0].query.mid(5).contains('+'));
    // mid(5) skips the five characters of "data=". The check runs on the raw query, since the
    // decoded item would contain these characters again.
    EXPECT_FALSE(sent[0].query.mid(5).contains('/'));
    // The credentials in the address never reach a log line.
    for (const QString& line : logs.lines) {
        // Twelve characters are enough to recognise the code even if a log line cut the address
        // short.
        EXPECT_FALSE(line.contains(data.left(12))) << line.toStdString();
        EXPECT_FALSE(line.contains(test::kPassword)) << line.toStdString();
    }
}

TEST_F(PanelModule, RefusalsAndUnreadableAnswers) {
    AccountApiHarness api;
    const V2RaySocksOptions options = optionsOf(api);
    const QString path = FakeBilling::panelPath();
    V2RaySocksService panel(api.origin(), options);

    // The panel's own refusal text reaches the caller unchanged, as a plain error.
    EXPECT_EQ(failureOf(panel.getPackages(test::kEmail, "wrong")), "plain:Invalid email or password");
    api.billing().panelAnswerExpiry = 1;  // the answer's code expired long ago
    // An expired code decodes to an empty string, and it is the JSON step after it that fails. The
    // message therefore speaks of JSON and not of expiry.
    EXPECT_TRUE(failureOf(panel.getPackages(test::kEmail, test::kPassword)).startsWith("other:The panel answer is not JSON"));
    api.billing().panelAnswerExpiry.reset();

    // Built by hand with kKey, which must equal the key the client uses, or the answer would
    // decode to nothing. Expiry 0 marks a code that does not expire. With no message in the
    // answer, the client falls back to "Request failed".
    const QString errorOnly = FakeBilling::pairEncode(FakeBilling::authcodeEncode(R"({"result":"error"})", kKey, 0), kKey);
    api.server().respondOnce(path, FakeResponse::text(errorOnly.toLatin1()));
    EXPECT_EQ(failureOf(panel.getPackages(test::kEmail, test::kPassword)), "plain:Request failed");
    const QString noPackages = FakeBilling::pairEncode(FakeBilling::authcodeEncode(R"({"result":"success"})", kKey, 0), kKey);
    api.server().respondOnce(path, FakeResponse::text(noPackages.toLatin1()));
    // A success without a package list means an account with no packages, not an error.
    EXPECT_TRUE(test::runLong(panel.getPackages(test::kEmail, test::kPassword)).isEmpty());

    api.server().respondOnce(path, FakeResponse::text("<html>captcha</html>"));
    // A web page sent with a good status fails while its layers are undone, as "<" is no base-36
    // digit.
    EXPECT_TRUE(failureOf(panel.getPackages(test::kEmail, test::kPassword)).startsWith("other:"));
    api.server().respondOnce(path, FakeResponse::text("", 401));
    EXPECT_EQ(failureOf(panel.getPackages(test::kEmail, test::kPassword)), "plain:HTTP Error: 401");
    api.server().respondOnce(path, FakeResponse::text("", 503));
    // Unlike 401, a 503 comes back as the retryable type. This service has a single origin, so the
    // exception reaches the caller, and its text names the host without the query.
    EXPECT_EQ(failureOf(panel.getPackages(test::kEmail, test::kPassword)), "retryable:HTTP 503 from 127.0.0.1");
}

// An answer reads the same whichever way its layers are undone (plain ASCII as bytes, anything
// else as text): its packages arrive whole, and a bad answer fails with the same words.
TEST_F(PanelModule, EveryAnswerReadsAsItsTextSaysWhateverItsCharacters) {
    AccountApiHarness api;
    V2RaySocksService panel(api.origin(), optionsOf(api));
    // One package lists its nodes as objects under "node", the other as "|" separated strings
    // under "nodes". Both must come back untouched, since the comparison is on the raw data.
    const Json packages = Json::array({Json{{"name", "東京 ✓"}, {"node", Json::array({Json{{"name", "Zürich"}, {"port", 443}}})}},
                                       Json{{"name", "plain"}, {"nodes", Json::array({"a|b|1|tls|h|x|y|/|ws"})}}});
    const auto answer = [&](qint64 expiry) {
        return FakeBilling::authcodeEncode(QString::fromUtf8(dumpJsonBytes(Json{{"result", "success"}, {"package", packages}})),
                                           kKey, expiry);
    };
    const QString good = answer(0);
    const QString wire = FakeBilling::pairEncode(good, kKey);
    // The two cases with stray bytes differ in how the body is read. With "\xc3\xa9" it is valid
    // UTF-8 and gains one character, which is left over after the last pair and ignored. With
    // "\xe9\xe9" it falls back to Latin-1 and gains two, which form a full pair and are refused.
    const struct {
        const char* what;
        QByteArray body;
        QString outcome;
    } cases[] = {
        {"ASCII", wire.toLatin1(), "packages"},
        {"upper-case digits and a stray last character", (wire.toUpper() + QLatin1Char('z')).toLatin1(), "packages"},
        {"a stray last character beyond ASCII", wire.toUtf8() + "\xc3\xa9", "packages"},
        {"codes beyond ASCII, which Base64 cleaning drops", FakeBilling::pairEncode(good + QString(2, QChar(0xe9)), kKey).toUtf8(),
         "packages"},
        {"a pair beyond ASCII", wire.toLatin1() + "\xe9\xe9", "other:The panel answer holds a character that is not a base-36 digit"},
        {"a pair that is no digit", "!!" + wire.toLatin1(), "other:The panel answer holds a character that is not a base-36 digit"},
        {"an expired code", FakeBilling::pairEncode(answer(1), kKey).toLatin1(), "other:The panel answer is not JSON after decoding"},
    };
    for (const auto& c : cases) {
        api.server().respondOnce(FakeBilling::panelPath(), FakeResponse::text(c.body));
        QString outcome;
        try {
            const auto got = test::runLong(panel.getPackages(test::kEmail, test::kPassword));
            Json data = Json::array();
            for (const auto& p : got) data.push_back(p.data);
            // On a mismatch the outcome becomes the received JSON, so the failed comparison shows
            // what arrived.
            outcome = data == packages ? QStringLiteral("packages") : QString::fromStdString(dumpJson(data));
        } catch (const std::exception& e) {
            outcome = QStringLiteral("other:") + QString::fromUtf8(e.what());
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
    }
}

TEST_F(PanelModule, ServerErrorsMoveToTheNextOriginAndClientErrorsDoNot) {
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
    // Both origins could serve the list, so the status codes set below decide who answers.
    for (int i = 0; i < 2; ++i) api.billing(i).account(test::kEmail)->packages = Json::array({Json{{"name", "P"}, {"status", "active"}}});
    const QString path = FakeBilling::panelPath();
    api.server(0).respond(path, FakeResponse::text("", 503));
    EXPECT_EQ(test::runLong(V2RaySocksService::getAllPackages(test::kEmail, test::kPassword, optionsOf(api))).size(), 1);
    EXPECT_EQ(api.server(1).countTo(path), 1);

    // Both origins now refuse, so the result does not depend on which of them the second call asks
    // first.
    api.server(1).respond(path, FakeResponse::text("", 401));
    api.server(0).respond(path, FakeResponse::text("", 401));
    EXPECT_EQ(failureOf(V2RaySocksService::getAllPackages(test::kEmail, test::kPassword, optionsOf(api))), "plain:HTTP Error: 401");
    // Two requests from the first call, 503 and then success, plus one from the second: a 401 ends
    // the call at the origin that gave it.
    EXPECT_EQ(api.countTo(path), 3);
}

// Which answers of the first origin send the request on to the next one, and which end it there.
TEST_F(PanelModule, StatusTableDecidesBetweenTheNextOriginAndAPlainError) {
    const QString path = FakeBilling::panelPath();
    // The rows mark the edges of the rule: 599 still counts as a server error and 600 does not,
    // while 403, 404 and 429 are retried although 400 and 401 are not.
    const struct {
        int status;
        bool retried;
    } rows[] = {{403, true}, {404, true}, {429, true}, {500, true}, {599, true}, {400, false}, {401, false}, {600, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        // A new harness for each row starts the request counts at zero and carries nothing over
        // from the row before.
        AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
        for (int i = 0; i < 2; ++i) api.billing(i).account(test::kEmail)->packages = Json::array({Json{{"name", "P"}, {"status", "active"}}});
        api.server(0).respond(path, FakeResponse::text("", row.status));
        const QString failure = failureOf(V2RaySocksService::getAllPackages(test::kEmail, test::kPassword, optionsOf(api)));
        EXPECT_EQ(api.server(0).countTo(path), 1);
        if (row.retried) {
            EXPECT_EQ(failure, "none");
            EXPECT_EQ(api.server(1).countTo(path), 1);
        } else {
            EXPECT_EQ(failure, QStringLiteral("plain:HTTP Error: %1").arg(row.status));
            EXPECT_EQ(api.server(1).countTo(path), 0);
        }
    }
}

TEST_F(PanelModule, TheWholeRequestIsBoundedByEightSecondsOfTheClock) {
    // Declared before the harness, which is given its address, so it is destroyed after it.
    FakeClock clock;
    AccountApiHarness api(AccountApiHarness::Wire::https, {QStringLiteral("127.0.0.1")}, &clock);
    api.server().respond(FakeBilling::panelPath(), FakeResponse::hanging());
    V2RaySocksOptions options = optionsOf(api);
    V2RaySocksService panel(api.origin(), options);
    // Shared because the task is used twice: once while the clock is moved on and again to collect
    // its exception.
    auto call = share(panel.getPackages(test::kEmail, test::kPassword));
    ASSERT_TRUE(test::advanceUntilDone(clock, call, 9000, 100));
    // Leaves 200 ms, two steps of 100, above the eight seconds.
    EXPECT_LE(clock.monotonicMs(), 8200);
    try {
        test::waitLong(call);
        FAIL();
    } catch (const ApiPathRetryableException& e) {
        // A timeout is the retryable type, like a 503.
        EXPECT_EQ(e.message(), "HTTP request to 127.0.0.1 timed out");
    }
}

// A package of 25,000 nodes with full details is far larger than an ordinary answer; it arrives
// whole and converts to every node.
TEST_F(PanelModule, APackageOfTwentyFiveThousandNodesArrivesWhole) {
    FakeClock clock;  // the request's budget stays out of a slow machine's way
    AccountApiHarness api(AccountApiHarness::Wire::https, {QStringLiteral("127.0.0.1")}, &clock);
    Json nodes = Json::array();
    for (int i = 0; i < 25000; ++i) {
        const std::string n = std::to_string(i);
        nodes.push_back(Json{{"id", i},
                             {"type", i % 2 ? "vless" : "trojan"},
                             {"name", "JP-Tokyo-" + n},
                             {"address", "node" + n + ".tokyo.example.test"},
                             {"client_port", "443"},
                             {"tls", i % 2 ? "reality" : "tls"},
                             {"network_settings_json", R"({"realitySettings":{"serverNames":["www.example.test"],"shortIds":["0123abcd"]},"wsSettings":{"path":"/ray"}})"},
                             {"country", "Japan"},
                             {"speed_limit", 100},
                             {"remark", "Tokyo data centre, rack " + n}});
    }
    api.billing().account(test::kEmail)->packages = Json::array({Json{{"package_name", "Large"}, {"uuid", "large-uuid"}, {"status", "Active"}, {"node", nodes}}});

    // Encoding and reading 8 MB takes most of a minute under the sanitizers on a loaded machine: the
    // watchdog only catches a hang, so it leaves that work five minutes.
    const auto got = test::runTask(V2RaySocksService::getAllPackages(test::kEmail, test::kPassword, optionsOf(api)), 300000);

    // Keeps the test honest about size: if the node details above were cut down, this would fail
    // instead of letting a small answer pass.
    EXPECT_GT(api.billing().lastPanelAnswer.size(), 8 * 1024 * 1024);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].data.at("node"), nodes);
    const auto products = RefreshService::_convertPackagesSync(got);
    ASSERT_EQ(products.size(), 1);
    // The converter may spread nodes over two optional lists. A missing list counts as zero, and
    // the sum shows that no node was dropped or doubled.
    const qsizetype converted = (products[0].classic ? products[0].classic->size() : 0) +
                                (products[0].newSystem ? products[0].newSystem->size() : 0);
    EXPECT_EQ(converted, 25000);
}

// Past the bound the sign-in ends with its own words, and no other origin is asked for the same list.
TEST_F(PanelModule, AnAnswerPastTheBoundEndsWithItsOwnWordsOnTheFirstOrigin) {
    AccountApiHarness api(AccountApiHarness::Wire::https, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
    for (int i = 0; i < 2; ++i) api.billing(i).account(test::kEmail)->packages = Json::array({Json{{"name", "P"}, {"status", "active"}}});
    const QString path = FakeBilling::panelPath();
    // One byte over the limit is the smallest body that must be refused. "a" is a valid base-36
    // digit, so the size is at fault and not the alphabet.
    api.server(0).respond(path, FakeResponse::text(QByteArray(V2RaySocksService::kMaxAnswerBytes + 1, 'a')));

    // Kept as a pointer because it is used twice, for the type check and for failureMessageKey.
    std::exception_ptr failure;
    try {
        test::runLong(V2RaySocksService::getAllPackages(test::kEmail, test::kPassword, optionsOf(api)));
    } catch (...) {
        failure = std::current_exception();
    }
    // Must stop the test here when nothing was thrown, since rethrowing a null exception_ptr is
    // undefined.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), PanelAnswerTooLargeException);
    EXPECT_EQ(api.server(0).countTo(path), 1);
    EXPECT_EQ(api.server(1).countTo(path), 0);
    const QString key = AuthService::failureMessageKey(failure);
    EXPECT_EQ(key, "packageListTooLarge");
    const auto english = lookupAppLocalizations(QStringView(u"en"));
    EXPECT_EQ(english->text(key), "Your account has more servers than this app can load. Please contact support.");
}

} // namespace
