#include "core/config/build_config.h"
#include "utils/input_validators.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

const QString kMalformed = QStringLiteral("Invalid email format");
const QString kBadDns = QStringLiteral("caller message");

TEST(InputValidators, EmailFormat) {
    EXPECT_EQ(InputValidators::validateEmail(std::nullopt, kMalformed), "Email is required");
    EXPECT_EQ(InputValidators::validateEmail(QString(), kMalformed, QStringLiteral("Enter an e-mail")), "Enter an e-mail");
    // Blanks are not empty: they are malformed.
    EXPECT_EQ(InputValidators::validateEmail(QStringLiteral("   "), kMalformed), kMalformed);
    EXPECT_EQ(InputValidators::validateEmail(QStringLiteral(" first.last+vpn@mail.example.io "), kMalformed), std::nullopt);
    EXPECT_EQ(InputValidators::validateEmail(QStringLiteral("a@b.c"), kMalformed), kMalformed);
    EXPECT_EQ(InputValidators::validateEmail(QStringLiteral("a@b.cc\nx"), kMalformed), kMalformed);
}

TEST(InputValidators, DnsEntries) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"", kBadDns},
        {"8.8.8.8", std::nullopt},
        {"::1", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"256.1.1.1", kBadDns},
        {"example.com", kBadDns},
        {"dns.quad9.example.test", std::nullopt},
        {"eu.dns.quad9.example.test", std::nullopt},
        {"xdns.quad9.example.test", kBadDns},
        {"tls://dns.example.com:853", std::nullopt},
        {"tls://1.1.1.1", std::nullopt},
        {"tls://dns.example.com/dns-query", "Invalid DNS-over-TLS URL (expected tls://hostname[:port])"},
        {"tls://user@dns.example.com", "Invalid DNS-over-TLS URL (expected tls://hostname[:port])"},
        {"tls://dns.example.com?", "Invalid DNS-over-TLS URL (expected tls://hostname[:port])"},
        {"tls://dns.example.com:65536", "Invalid port number in DNS-over-TLS URL"},
        {"tls://dns.example.com:0", "Invalid port number in DNS-over-TLS URL"},
        {"tls://", "Invalid DNS-over-TLS URL"},
        {"tls://dns.example.com:x", "Invalid DNS-over-TLS URL"},
        {"tls://bad_host.example", "Invalid DNS-over-TLS hostname"},
        {"https://[2001:db8::1]:8443/dns-query?ct=1", std::nullopt},
        {"https://dns.example.com/dns-query", std::nullopt},
        {"https://user:pw@dns.example.com/dns-query", "Invalid DNS-over-HTTPS URL"},
        {"https://dns.example.com/q#frag", "Invalid DNS-over-HTTPS URL"},
        {"https://dns.example.com:99999/q", "Invalid port number in DNS-over-HTTPS URL"},
        {"https://-bad-.example/q", "Invalid DNS-over-HTTPS hostname"},
        // The prefixes are case-sensitive: capitals make a plain entry.
        {"TLS://dns.example.com", kBadDns},
    };
    for (const auto& [entry, expected] : cases) EXPECT_EQ(InputValidators::validateDns(entry, kBadDns), expected) << entry.toStdString();
    EXPECT_EQ(InputValidators::validateDns(std::nullopt, kBadDns), kBadDns);
    EXPECT_EQ(InputValidators::validateIpAddress(QStringLiteral(" 10.0.0.1 "), kBadDns), std::nullopt);
}

} // namespace
