#pragma once
// The core's binary rule-set format ("SRS"): a writer for the rule sets shipped with the
// application and a strict reader for the stand-in core. No Qt: the build tool links only zlib.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace srs {

// One default (non-logical) rule.
struct Rule {
    std::vector<std::string> domain;
    std::vector<std::string> domainSuffix;
    std::vector<std::string> domainKeyword;
    std::vector<std::string> domainRegex;
    std::vector<std::string> ipCidr;
    std::vector<uint16_t> port;
    std::vector<std::string> portRange;
    bool invert = false;
};

// Parses the repository's source list: one "<item> <value>" per line ("domain", "domain_suffix",
// "domain_keyword", "domain_regex", "ip_cidr", "port", "port_range"), "#" comments, a line "rule"
// starting the next rule. Returns false with a message on a bad line.
bool parseSourceList(const std::string& text, std::vector<Rule>& rules, std::string& error);

// The whole file: magic, version byte (2 or 3), zlib stream of the payload. Empty with a message
// when a value cannot be written (an empty or malformed entry).
std::vector<uint8_t> encode(const std::vector<Rule>& rules, int version, std::string& error);

struct ReadResult {
    bool ok = false;
    std::string error;  // the core's text, e.g. "unsupported version: 4"
    int version = 0;
    size_t ruleCount = 0;
};

// Reads and checks a rule-set file as the core does at load, plus the structural checks the core
// leaves to match time. maxPayload bounds the inflated size.
ReadResult read(const std::vector<uint8_t>& file, size_t maxPayload = 64u << 20);

} // namespace srs
