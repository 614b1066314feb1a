#pragma once
// The REALITY values the proxy core reads: one it refuses ends the core at start, before any node
// can be used, so every path that writes them into a document checks them first.
#include <QStringView>
#include <string_view>

namespace qn::reality_values {

// 32 bytes in unpadded URL-safe base64.
bool isPublicKey(std::string_view key);
bool isPublicKey(QStringView key);
// Hex of at most 8 bytes (16 digits, an even count); empty is allowed.
bool isShortId(std::string_view shortId);
bool isShortId(QStringView shortId);

} // namespace qn::reality_values
