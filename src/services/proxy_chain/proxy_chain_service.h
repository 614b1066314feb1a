#pragma once
// The user's exit proxy: read from a share link or a JSON outbound, folded into one canonical
// outbound, checked with one English sentence per broken rule, stripped to what the core accepts
// for its protocol, and shown back as a share link. Readers never throw and never log what they read.
#include "core/json/json.h"

#include <QString>
#include <optional>
#include <utility>

namespace qn {

namespace ProxyChainService {

// Text (share link or JSON) or an object; the canonical, validated outbound without "tag" and
// "detour", or nothing (one "❌" console line that never quotes the input).
// refusal, when given, receives the broken rule's sentence of an outbound that was read but refused.
std::optional<Json> normalizeOutbound(const Json& input, QString* refusal = nullptr);
std::optional<Json> normalizeOutbound(const QString& text, QString* refusal = nullptr);
// The key folding alone, on a copy, without validation.
Json _normalizeProxyConfig(const Json& source);
// Only the members the core accepts for the outbound's protocol; the empty object for a missing
// or unsupported protocol.
Json sanitizeOutboundForCore(const Json& outbound);
// The sentence of the first rule broken, or nothing when the outbound is acceptable.
std::optional<QString> validateOutboundConfig(const Json& outbound);

// Share links of the eight protocols.
bool _looksLikeShareUrl(const QString& text);
std::optional<Json> parseShareUrl(const QString& text);
// The link of an outbound, or nothing when a required value is missing (show it as JSON then).
std::optional<QString> toShareUrl(const Json& outbound);

// Value readers shared by every step above.
std::optional<QString> _firstNonEmptyString(const Json& object, std::initializer_list<const char*> keys);
std::optional<QString> _valueText(const Json& value);
bool _toBool(const Json& value);
std::optional<qint64> _parsePositiveInt(const Json& value);
std::optional<qint64> _parsePortNumber(const Json& value);
std::optional<std::pair<qint64, qint64>> _parsePortRange(const std::optional<QString>& text);
std::optional<qint64> _extractServerPort(const Json& outbound);
std::optional<QString> _normalizeProtocolName(const Json& value);
bool _isValidUUID(const Json& value);
// Loopback, unspecified, private, link-local, shared (100.64/10) and unique-local addresses in any
// textual form (bracketed, IPv4-mapped), and "localhost" in any case or with a trailing dot.
bool _isPrivateOrLocalhost(const QString& host);
// Digits and dots that are no valid IPv4 address (10.999.0.1).
bool _isMalformedDottedAddress(const QString& host);
bool _isIpAddress(const QString& text);
std::optional<std::pair<QString, qint64>> _parseAuthorityHostPort(const QString& text);
QString _formatHostForUriAuthority(const QString& host);

} // namespace ProxyChainService

} // namespace qn
