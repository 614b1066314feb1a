#pragma once
// Values the proxy core refuses at start. One of them anywhere ends the core before any node can be
// used, so generation checks them first: a setting that fails falls back to its built-in default for
// that generation, a node that carries one is left out. The checks are plain scans (they run for every
// node of large packages).
#include "core/json/json.h"
#include "models/saved_settings.h"

#include <QString>
#include <optional>
#include <string_view>

namespace qn::core_values {

// A duration as the core reads it, each number with its unit ("5s", "1m30s", "500ms", "+5s"); a
// negative interval means nothing for port hopping and is refused too.
bool isDuration(QStringView text);
// "system", "gvisor" or "mixed", given in any case and with surrounding spaces; nothing otherwise.
std::optional<QString> tunStack(const QString& text);

// 32 bytes in unpadded URL-safe base64.
bool isRealityPublicKey(std::string_view key);
bool isRealityPublicKey(QStringView key);
// Hex of at most 8 bytes (16 digits, an even count); empty is allowed.
bool isRealityShortId(std::string_view shortId);
bool isRealityShortId(QStringView shortId);
bool isHysteriaNetwork(QStringView network);

// A client port range ("20000-30000", "20000-30000,40000-50000", single ports between) as the core's
// "start:end" entries; nothing when any part is not a range of ports 1 to 65535.
std::optional<Json> hysteriaServerPorts(const QString& clientPortRange);

// The reasons given for a node left out.
inline constexpr const char* kBadRealityKey = "its REALITY public_key is not 32 bytes of unpadded URL-safe base64";
inline constexpr const char* kBadRealityShortId = "its REALITY short_id is not hex of at most 16 digits";

// Why the core would refuse this node outbound (a REALITY key or short id, a Hysteria2 network),
// or nothing when it takes it. The node builder checks its own values as it writes them and runs
// this only over maps taken from the panel.
std::optional<QString> outboundRefusal(const Json& outbound);

// The generation settings with a hop interval and a TUN stack the core reads; each value replaced
// is logged once while it stays the same.
void normaliseCoreSettings(SavedSettings& settings);

} // namespace qn::core_values
