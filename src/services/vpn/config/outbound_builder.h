#pragma once
// One server node as one outbound of the proxy core's document, or nothing for a node this build
// cannot dial. Pure: reads the node, three settings and the user uuid; writes console lines only.
#include "core/json/json.h"
#include "models/products/product_models.h"
#include "models/saved_settings.h"

#include <QString>
#include <optional>

namespace qn {

// The REALITY server name used when neither the record nor its settings name one.
inline constexpr const char* kDefaultRealityServerName = "www.microsoft.com";

std::optional<Json> buildNodeOutbound(const ProductNode& node, const QString& tag, const SavedSettings& settings,
                                      const QString& userUuid);

std::optional<Json> buildTransportFromNetworkSettings(const Json& settings, const std::optional<QString>& network,
                                                      bool allowNetworkSettingsGrpcFallback = false);
// "enabled" and "insecure" texts become booleans, at every depth.
Json convertStringBooleans(const Json& map);
// The Shadowsocks 2022 key taken from the user uuid; throws PlainException for another method or a
// uuid that is too short.
QString processUuid(const QString& uuid, const QString& method);

// The panel's maps hold what its own clients accept; the core refuses any member it does not know,
// so only what sing-box 1.12 accepts for that object is passed on (nothing when no usable part is
// left, e.g. a transport of an unknown type).
std::optional<Json> sanitizeOutboundTls(const Json& tls);
std::optional<Json> sanitizeTransport(const Json& transport);
// Applies both to an outbound's "tls" and "transport" members, in place.
void sanitizePanelMaps(Json& outbound);

// Helpers the per-node converters share.
namespace outbound_detail {
// A member of the node's settings, when the settings are a map holding it.
const Json* settingsMember(const NewSystemProduct& node, const char* key);
// The settings' "network" when it is a text.
std::optional<QString> settingsNetwork(const NewSystemProduct& node);
// The transport the node's settings describe for a network; nothing without settings.
std::optional<Json> settingsTransport(const NewSystemProduct& node, const std::optional<QString>& network,
                                      bool allowNetworkSettingsGrpcFallback);
// {"enabled": true} with the record's server name when it has one.
Json baseTls(const NewSystemProduct& node);
bool isReality(const NewSystemProduct& node);
QString vlessNetwork(const NewSystemProduct& node);
// The insecure flag (absent, true or false) and the uTLS fingerprint of a VLESS node.
struct TlsHints {
    std::optional<bool> insecure;
    std::optional<QString> fingerprint;
};
TlsHints vlessTlsHints(const NewSystemProduct& node);
std::optional<Json> vlessTransport(const NewSystemProduct& node);
QString shadowsocksPassword(const NewSystemProduct& node, const QString& method, const QString& userUuid);
} // namespace outbound_detail

} // namespace qn
