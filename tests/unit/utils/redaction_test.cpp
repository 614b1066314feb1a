#include "core/config/build_config.h"
#include "services/telemetry/sentry_service.h"
#include "services/telemetry/sentry_service_detail.h"
#include "utils/credential_redactor.h"
#include "utils/diagnostic_ip_redactor.h"
#include "utils/telemetry_privacy.h"
#include "utils/uri_redactor.h"

#include <gtest/gtest.h>

using namespace qn;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {
struct Case {
    const char* name;
    QString input;
    QString expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
} // namespace

// ---------------------------------------------------------------- credential pairs

class CredentialRedactorCases : public ::testing::TestWithParam<Case> {};

TEST_P(CredentialRedactorCases, RedactsFromKeyToEndOfValue) {
    const Case& c = GetParam();
    EXPECT_EQ(CredentialRedactor::redact(c.input), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, CredentialRedactorCases,
    ::testing::Values(
        Case{"form value stops at ampersand", "password=hunter2&page=2", "[redacted]&page=2"},
        Case{"json value", R"({"access_token":"abc123","x":1})", R"({"[redacted],"x":1})"},
        Case{"json with spaces", R"({"api_key" : "k-1", "n": 2})", R"({"[redacted], "n": 2})"},
        Case{"json inside json string", R"({\"access_token\":\"abc\",\"x\":1})", R"({\"[redacted],\"x\":1})"},
        Case{"third escape level", R"(\\\"token\\\":\\\"abc\\\",next)", R"(\\\"[redacted],next)"},
        Case{"escaped quote inside value", R"("password":"a\"b" rest)", R"("[redacted] rest)"},
        Case{"unsupported escape level runs to end", R"(token=\\"abc" tail)", "[redacted]"},
        Case{"bearer header", "Authorization: Bearer abc.def-ghi, next", "[redacted], next"},
        Case{"bearer before semicolon", "authorization: Bearer abc; next", "[redacted]; next"},
        Case{"basic proxy header", "Proxy-Authorization: Basic dXNlcjpwYXNz end", "[redacted] end"},
        Case{"bearer with quoted token", R"(Authorization: Bearer "abc def" x)", "[redacted] x"},
        Case{"digest parameter list",
             R"(Authorization: Digest username="bob", realm="r", nonce=abc123, response="ff" tail)",
             "[redacted] tail"},
        Case{"quoted header wrapper with inner quotes", R"(authorization="Digest username="bob", realm="r"" tail)",
             "[redacted] tail"},
        Case{"header value ignores ampersand", "authorization=abc&x=1 more", "[redacted] more"},
        Case{"upper case key", "PASSWORD=x y", "[redacted] y"},
        Case{"mixed case key with colon", "Password: s3cret", "[redacted]"},
        Case{"keyword after hyphen", "my-token=abc", "my-[redacted]"},
        Case{"email key", "email: bob@example.com", "[redacted]"},
        Case{"uuid key", "uuid=1234-5678 ok", "[redacted] ok"},
        Case{"client secret in query", "a=1&client_secret=s3&b=2", "a=1&[redacted]&b=2"},
        Case{"two pairs", "token=a passwd=b", "[redacted] [redacted]"}));

INSTANTIATE_TEST_SUITE_P(
    Ordinary, CredentialRedactorCases,
    ::testing::Values(Case{"keyword glued after letters", "mytoken=abc", "mytoken=abc"},
                      Case{"keyword glued after underscore", "my_access_token=abc", "my_access_token=abc"},
                      Case{"longer word", "tokens=abc", "tokens=abc"},
                      Case{"keyword without separator", "password reset failed", "password reset failed"},
                      Case{"keyword at end", "forgot password", "forgot password"},
                      Case{"plain sentence", "Connection refused by peer", "Connection refused by peer"},
                      Case{"empty", "", ""}));

TEST(CredentialRedactor, ReturnsTheSameStringWhenNothingMatches) {
    const QString text = QStringLiteral("nothing secret here, token alone");
    const QString out = CredentialRedactor::redact(text);
    EXPECT_EQ(out.constData(), text.constData());
}

// The sensitive keys are written out here, not taken from the redactor: a key dropped from its
// list must fail this table. Every key in the three forms free text carries them in.
TEST(CredentialRedactor, EverySensitiveKeyIsHiddenInEachForm) {
    const char* const keys[] = {
        "refresh_token", "refreshToken", "refresh-token", "access_token", "accessToken", "access-token",
        "id_token",      "idToken",      "id-token",      "auth_token",   "authToken",   "auth-token",
        "client_secret", "clientSecret", "client-secret", "secret_key",   "secretKey",   "secret-key",
        "private_key",   "privateKey",   "private-key",   "api_key",      "apiKey",      "api-key",
        "password",      "Password",     "passwd",        "token",        "TOKEN",       "secret",
        "authorization", "proxy-authorization",           "uuid",         "email",
    };
    for (const char* key : keys) {
        const QString k = QString::fromLatin1(key);
        const struct {
            QString input, expected;
        } forms[] = {
            {k + "=abc123, next", "[redacted], next"},
            {"{\"" + k + "\": \"abc123\", \"next\": 1}", "{\"[redacted], \"next\": 1}"},
            {k + ": abc123, next", "[redacted], next"},
        };
        for (const auto& form : forms) {
            const QString out = CredentialRedactor::redact(form.input);
            EXPECT_EQ(out, form.expected) << key;
            EXPECT_FALSE(out.contains("abc123")) << key << " leaks in " << out.toStdString();
        }
    }
}

// ---------------------------------------------------------------- IP redaction

class IpRedactorCases : public ::testing::TestWithParam<Case> {};

TEST_P(IpRedactorCases, Redacts) {
    const Case& c = GetParam();
    EXPECT_EQ(DiagnosticIpRedactor::redact(c.input), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, IpRedactorCases,
    ::testing::Values(
        Case{"ipv4 with port", "connect to 203.0.113.7:443 failed", "connect to [ip]:443 failed"},
        Case{"ipv6 with zone", "fe80::1%eth0 up", "[ip] up"},
        Case{"ipv6 full", "peer 2001:db8:0:0:1:0:0:1 gone", "peer [ip] gone"},
        Case{"ipv6 in url", "http://[2001:db8::1]:8080/x", "http://[[ip]]:8080/x"},
        Case{"ipv4 in url", "GET https://198.51.100.2/path?q=1", "GET https://[ip]/path?q=1"},
        Case{"mac address", "mac aa:bb:cc:dd:ee:ff", "mac [ip]"},
        Case{"double colon between words", "x :: y", "x [ip] y"},
        Case{"four-part version", "v1.2.3.4", "v[ip]"},
        Case{"percent-encoded address", "%31%30.0.0.1", "[ip]"},
        Case{"unicode-escaped address", R"(host\u003a 10.0.0.1)", "host: [ip]"},
        Case{"double percent encoding", "%2531%2532", "12"},
        Case{"four levels decode", "%25252541", "A"},
        Case{"five levels refused", "x %2525252541", "[omitted: encoded diagnostic]"},
        Case{"ansi colour and bell", "\x1b[31mred\x1b[0m\x07!", "red!"},
        Case{"osc title", "\x1b]0;title\x07" "after", "after"},
        Case{"encoded control", "a%07b", "ab"},
        Case{"half a surrogate pair in front", QString(QChar(0xD800)) + " via 10.0.0.1 and fe80::1",
             QString(QChar::ReplacementCharacter) + " via [ip] and [ip]"}));

INSTANTIATE_TEST_SUITE_P(Ordinary, IpRedactorCases,
                         ::testing::Values(Case{"time of day", "at 12:34:56", "at 12:34:56"},
                                           Case{"three-part version", "version 1.2.3", "version 1.2.3"},
                                           Case{"ratio", "ratio 3.14 and port 443", "ratio 3.14 and port 443"},
                                           Case{"percent sign", "50% done, 100%", "50% done, 100%"},
                                           Case{"hex word", "deadbeef cafe", "deadbeef cafe"},
                                           Case{"key value", "key: value", "key: value"},
                                           Case{"tab and newline kept", "a\tb\nc", "a\tb\nc"}));

TEST(DiagnosticIpRedactor, AlternativeReplacements) {
    EXPECT_EQ(DiagnosticIpRedactor::redact("to 10.0.0.1 via ::1", "[ipv4]", "[ipv6]"), "to [ipv4] via [ipv6]");
}

TEST(DiagnosticIpRedactor, TreeRedactsTextsAndKeysAndKeepsOtherValues) {
    const Json in = Json::parse(R"({"1.2.3.4":"x 10.0.0.1","n":5,"list":["::1",true,null,{"k":"192.0.2.9"}]})");
    EXPECT_EQ(DiagnosticIpRedactor::tree(in),
              Json::parse(R"({"[ip]":"x [ip]","n":5,"list":["[ip]",true,null,{"k":"[ip]"}]})"));
    // Keys that redact alike collapse; the later value wins.
    EXPECT_EQ(DiagnosticIpRedactor::tree(Json::parse(R"({"10.0.0.1":1,"10.0.0.2":2})")), Json::parse(R"({"[ip]":2})"));
}

// ---------------------------------------------------------------- URLs

class UriRedactorCases : public ::testing::TestWithParam<Case> {};

TEST_P(UriRedactorCases, RedactString) {
    const Case& c = GetParam();
    EXPECT_EQ(UriRedactor::redactString(c.input), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, UriRedactorCases,
    ::testing::Values(
        Case{"repeated token", "https://h.test/p?token=a&page=2&token=b", "https://h.test/p?token=***&token=***&page=2"},
        Case{"mixed case key", "https://h.test/p?Api_Key=k1", "https://h.test/p?Api_Key=***"},
        Case{"key encoded twice", "https://h.test/p?%2570assword=x", "https://h.test/p?%2570assword=***"},
        Case{"email in query", "https://h.test/r?email=bob%40example.com&x=1", "https://h.test/r?email=***&x=1"},
        // The panel module's credentials travel encoded in "data".
        Case{"panel credentials", "https://h.test/modules/addons/p/api.php?act=list&data=0a1bQ2xp%2Bc3%2F",
             "https://h.test/modules/addons/p/api.php?act=list&data=***"},
        Case{"user info", "https://user:pass@h.test/x", "https://***@h.test/x"},
        Case{"fragment token", "https://h.test/cb#access_token=abc&state=xyz",
             "https://h.test/cb#access_token=***&state=xyz"},
        Case{"malformed escape in secret", "https://h.test/p?token=%zz&a=1", "https://h.test/p?token=***&a=1"},
        Case{"undecodable query hidden whole", "https://h.test/p?token=%ff", "https://h.test/p?***"}));

INSTANTIATE_TEST_SUITE_P(
    Ordinary, UriRedactorCases,
    ::testing::Values(Case{"no secrets", "https://h.test/a?x=1&y=2", "https://h.test/a?x=1&y=2"},
                      Case{"fragment without secrets", "https://h.test/#/route?a=1", "https://h.test/#/route?a=1"},
                      Case{"plain path", "https://h.test/releases/latest", "https://h.test/releases/latest"},
                      Case{"not a url", "not a url at all", "not a url at all"}));

// ---------------------------------------------------------------- diagnostic sanitizer

TEST(DiagnosticSanitizer, MasksEverySecretKindAndFoldsWhiteSpace) {
    const QString in = QStringLiteral(
        "connect to 203.0.113.7:443 failed\n\tfor bob@example.com token=abc "
        "id 123e4567-e89b-12d3-a456-426614174000 see https://x.test/a?b=c via fe80::1");
    EXPECT_EQ(SentryService::sanitizeDiagnosticSummary(in),
              "connect to [ipv4]:443 failed for [email] [redacted] id [uuid] see [url] via [ipv6]");
    // A URL ends at non-ASCII white space too; the word after it survives.
    EXPECT_EQ(SentryService::sanitizeDiagnosticSummary(QString("see https://x.test/a") + QChar(0x00A0) + "next word"),
              "see [url] next word");
    // Half a surrogate pair anywhere must not switch the masks off.
    EXPECT_EQ(SentryService::sanitizeDiagnosticSummary(QString(QChar(0xDC00)) +
                                                       " bob@example.com at 10.0.0.1 https://x.test/a"),
              QString(QChar::ReplacementCharacter) + " [email] at [ipv4] [url]");
}

TEST(DiagnosticSanitizer, CapsSummaries) {
    const QString plain(200, QLatin1Char('x'));
    const QString out = SentryService::sanitizeDiagnosticSummary(plain);
    EXPECT_EQ(out, QString(157, QLatin1Char('x')) + "...");
    EXPECT_EQ(sentry_detail::capString("abcdef", 3), "abc");
    EXPECT_EQ(sentry_detail::capString("abcdef", 6), "abcdef");
    EXPECT_EQ(sentry_detail::capString("abcdefg", 6), "abc...");
}

TEST(DiagnosticSanitizer, FlatDataKeepsScalarsDropsNullsAndCapsBySummaryKey) {
    const std::string longText(300, 'y');
    const Json in{{"n", 3}, {"ok", true}, {"gone", nullptr}, {"safe_summary", longText}, {"other", longText},
                  {"ip", "10.1.2.3"}};
    const Json out = sentry_detail::sanitizeDiagnosticData(in);
    EXPECT_EQ(out["n"], 3);
    EXPECT_EQ(out["ok"], true);
    EXPECT_FALSE(out.contains("gone"));
    EXPECT_EQ(out["safe_summary"].get<std::string>().size(), 160u);
    EXPECT_EQ(out["other"].get<std::string>().size(), 80u);
    EXPECT_EQ(out["ip"], "[ipv4]");
}

TEST(DiagnosticSanitizer, StructuredDataTruncatesListsAndStopsAtDepthThree) {
    Json numbers = Json::array();
    for (int i = 0; i < 30; ++i) numbers.push_back(i);
    const Json in{{"numbers", numbers},
                  {"deep", Json::parse("[[[[1,2]]]]")},
                  {"user bob@example.com", "10.0.0.1"},
                  {"nested", Json{{"password", "hunter2"}, {"safe_summary", std::string(5000, 'z')}}}};
    const Json out = sentry_detail::sanitizeStructuredData(in);
    ASSERT_EQ(out["numbers"].size(), 25u);
    EXPECT_EQ(out["numbers"][23], 23);
    EXPECT_EQ(out["numbers"][24], "+6 truncated");
    EXPECT_EQ(out["deep"], Json::parse(R"([[["[1,2]"]]])"));
    EXPECT_EQ(out["user [email]"], "[ipv4]");
    EXPECT_EQ(out["nested"]["safe_summary"].get<std::string>().size(), 4096u);
    // The nested value alone is not a pair, but the telemetry projection drops it by its key.
    EXPECT_EQ(TelemetryPrivacy::redactTree(out)["nested"]["password"], "[redacted]");
}

// ---------------------------------------------------------------- the last projection

TEST(TelemetryPrivacy, RemovesPlantedSecretsAndKeepsOrdinaryText) {
    const QString apiSecret = BuildConfig::instance().string("apiSecret");
    ASSERT_FALSE(apiSecret.isEmpty());
    const QString planted = QStringLiteral("login bob@example.com from 198.51.100.7 with password=hunter2 key ") +
                            apiSecret + QStringLiteral(" Authorization: Bearer tok.en");
    const QString out = TelemetryPrivacy::redactText(planted);
    for (const QString& secret : {QStringLiteral("bob@example.com"), QStringLiteral("198.51.100.7"),
                                  QStringLiteral("hunter2"), apiSecret, QStringLiteral("tok.en")})
        EXPECT_FALSE(out.contains(secret)) << secret.toStdString() << " in " << out.toStdString();
    EXPECT_TRUE(out.startsWith("login [email] from [ip] with [redacted] key [redacted]"));
    EXPECT_EQ(TelemetryPrivacy::redactText("Connected in 120 ms at 12:34:56"), "Connected in 120 ms at 12:34:56");

    const Json tree = TelemetryPrivacy::redactTree(
        Json{{"token", "abc"}, {"Password", "p"}, {"success", true}, {"note", "ok"}, {"list", {"a@b.io"}}});
    EXPECT_EQ(tree, Json({{"token", "[redacted]"}, {"Password", "[redacted]"}, {"success", true}, {"note", "ok"},
                          {"list", {"[email]"}}}));
}
