/*
 * Checks the form of two text values by length and alphabet, with one template per rule serving
 * both byte and UTF-16 views; nothing is decoded.
 */
#include "utils/reality_values.h"

namespace qn::reality_values {

namespace {

char16_t unit(char c) { return char16_t(static_cast<unsigned char>(c)); }
char16_t unit(QChar c) { return c.unicode(); }

bool isHex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Text> bool publicKeyText(const Text& key) {
    // 32 bytes are 256 bits, which at 6 bits a character take 43; a padding '=' would fail the
    // alphabet test below.
    if (key.size() != 43) return false;
    for (const auto ch : key) {
        const char16_t c = unit(ch);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

template <typename Text> bool shortIdText(const Text& shortId) {
    // Empty text passes, as 0 is even and the loop does not run; "abc" fails on its odd length.
    if (shortId.size() > 16 || shortId.size() % 2 != 0) return false;
    for (const auto ch : shortId)
        if (!isHex(unit(ch))) return false;
    return true;
}

} // namespace

bool isPublicKey(std::string_view key) { return publicKeyText(key); }
bool isPublicKey(QStringView key) { return publicKeyText(key); }
bool isShortId(std::string_view shortId) { return shortIdText(shortId); }
bool isShortId(QStringView shortId) { return shortIdText(shortId); }

} // namespace qn::reality_values
