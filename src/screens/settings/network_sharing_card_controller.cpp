/*
 * Backs the local proxy card: it reads the sharing switch and port from the saved settings, checks
 * and stores changes to them, and finds a LAN address to show. The two settings take the same
 * path: a lock check, then a one-key JSON patch handed to saveCardKeys in a spawned task. Address
 * detection is separate from the settings; it lists the host's interfaces, picks one IPv4 address
 * and keeps it in _deviceAddress, which also holds the status texts shown in its place. Reads give
 * false or 0 while there are no settings, so bindings can be evaluated early.
 */
#include "screens/settings/network_sharing_card_controller.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "models/saved_settings.h"
#include "screens/settings/card_autosave.h"
#include "screens/settings/settings_card_support.h"
#include "screens/settings/settings_controller.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/vpn_mode_utils.h"
#include "services/vpn/vpn_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace qn {

using settings_cards::texts;

NetworkSharingCardController::NetworkSharingCardController(QObject* parent) : SettingsCardController(parent) {}
NetworkSharingCardController::~NetworkSharingCardController() = default;



VPNService* NetworkSharingCardController::vpn() const {
    return _screen && _screen->context() ? _screen->context()->services().vpn : nullptr;
}

bool NetworkSharingCardController::proxyMode() const {
    const SavedSettings* s = settings();
    return s && VpnModeUtils::isProxyMode(*s);
}

bool NetworkSharingCardController::sharing() const {
    const SavedSettings* s = settings();
    return s && s->enableNetworkSharing;
}

int NetworkSharingCardController::port() const {
    const SavedSettings* s = settings();
    return s ? s->networkSharingPort : 0;
}

int NetworkSharingCardController::localPort() const {
    const VPNService* service = vpn();
    // The fallback port counts only while sharing is off, and it is tested for presence before
    // being dereferenced on the next line.
    if (!sharing() && service && service->ports().networkSharingInFallback && service->ports().networkSharingPort)
        return *service->ports().networkSharingPort;
    return port();
}

// The keys are the card's own short names, each mapped to a remote config path. An unknown key
// yields the map of an empty lock instead of an error.
QVariantMap NetworkSharingCardController::lock(const QString& key) const {
    const RemoteConfigService* remote = _screen ? _screen->remote() : nullptr;
    if (key == QLatin1String("sharing"))
        return settings_cards::lockMap(settings_cards::lockOf(remote, QStringLiteral("features.enable_network_sharing_default")));
    if (key == QLatin1String("port"))
        return settings_cards::lockMap(settings_cards::lockOf(remote, QStringLiteral("ports.network_sharing_port")));
    return settings_cards::lockMap({});
}

void NetworkSharingCardController::setSharing(bool on) { spawn(QStringLiteral("network_sharing_switch"), changeSharing(on)); }

Task<bool> NetworkSharingCardController::changeSharing(bool on) {
    // The card can be destroyed while the save is suspended, so a QPointer taken before the first
    // co_await tells afterwards whether it still exists.
    QPointer<NetworkSharingCardController> self(this);
    // The lock is checked here as well as in the UI, so a direct call cannot change a locked
    // value.
    if (!settings() || lock(QStringLiteral("sharing")).value(QStringLiteral("locked")).toBool()) co_return false;
    Json patch = Json::object();
    patch["enableNetworkSharing"] = on;
    const bool stored = co_await settings_cards::saveCardKeys(_screen, std::move(patch), QStringLiteral("Network sharing"));
    // A failed save returns before the message, so the user is never told that access changed when
    // it was not stored.
    if (!self || !stored) co_return false;
    SnackbarService::instance().showInfo(on ? texts().lanAccessEnabled() : texts().lanAccessDisabled());
    co_return true;
}

QString NetworkSharingCardController::validatePortText(const QString& text) {
    const AppLocalizations& t = texts();
    // The digits pattern is stricter than toLongLong, which by itself accepts a sign or
    // surrounding spaces, as in "+8080".
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    bool ok = false;
    // Parsing into 64 bits lets 70000 reach the range message below; a number too long even for
    // that clears ok and is reported as invalid.
    const qlonglong port = text.toLongLong(&ok);
    if (text.isEmpty() || !digits.match(text).hasMatch() || !ok) return t.invalidPortNumber();
    if (port < 1024 || port > 65535) return t.portRangeError();
    // The port and the kFallbackSpan ports after it must all exist: 65526 + 9 = 65535 is the last
    // value accepted, and 65527 is refused.
    if (port > 65535 - kFallbackSpan) return t.portFallbackRangeError(65535 - kFallbackSpan);
    if (port >= kReservedFirst && port <= kReservedLast)
        return t.portRangeReservedForClashApi(QStringLiteral("%1-%2").arg(kReservedFirst).arg(kReservedLast), QString::number(port));
    // A port below the reserved block can still run into it through its fallbacks. 9080 reaches
    // 9089 and passes, while 9081 reaches 9090 and is refused.
    if (port + kFallbackSpan >= kReservedFirst && port <= kReservedLast)
        return t.portRangeFallbackConflict(port, port + kFallbackSpan, t.clashApiServiceName());
    return {};
}

QString NetworkSharingCardController::portError(const QString& text) const { return validatePortText(text.trimmed()); }

QString NetworkSharingCardController::commitPort(const QString& text) {
    const QString trimmed = text.trimmed();
    const QString error = validatePortText(trimmed);
    // Without settings a valid text gives back the empty error and nothing is saved.
    if (!error.isEmpty() || !settings()) return error;
    // The check above has limited the value to 1024-65526, so the conversion to int cannot fail.
    const int value = trimmed.toInt();
    // The save runs on its own after this method returns, so an empty answer means the text was
    // valid, not that the port was stored. An unchanged port starts no write.
    if (value != port()) spawn(QStringLiteral("network_sharing_port"), savePort(value));
    return {};
}

Task<bool> NetworkSharingCardController::savePort(int value) {
    if (!settings() || lock(QStringLiteral("port")).value(QStringLiteral("locked")).toBool()) co_return false;
    Json patch = Json::object();
    patch["networkSharingPort"] = value;
    const bool stored = co_await settings_cards::saveCardKeys(_screen, std::move(patch), QStringLiteral("Network sharing"));
    // No member is touched after the await, which is why this coroutine needs no QPointer guard,
    // unlike changeSharing.
    co_return stored;
}

void NetworkSharingCardController::copy(const QString& text) {
    if (text.isEmpty()) return;
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    SnackbarService::instance().showSuccess(texts().copiedToClipboard());
}

bool NetworkSharingCardController::isValidIpAddress(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3}\\.){3}\\d{1,3}$"));
    return pattern.match(text).hasMatch();
}

bool NetworkSharingCardController::isTypicalLanAddress(const QString& a) {
    return a.startsWith(QLatin1String("192.168.")) || a.startsWith(QLatin1String("10.")) || a.startsWith(QLatin1String("172.16."));
}

bool NetworkSharingCardController::isVirtualInterface(const QString& rawName) {
    const QString name = rawName.toLower();
    // These words count anywhere in the lowercased name, which suits long descriptive adapter
    // names; the prefixes below count only at the start, so a short one such as "tun" does not hit
    // the middle of another name.
    static const char* const contained[] = {"vethernet", "vmware", "virtualbox", "vbox", "quorbixnet", "wsl",
                                            "hyper-v", "vpn", "loopback", "bluetooth", "teredo"};
    static const char* const prefixes[] = {"veth", "docker", "br-", "virbr", "lxcbr", "lxdbr", "cni",
                                           "flannel", "calico", "weave", "vxlan", "tun", "tap"};
    for (const char* c : contained)
        if (name.contains(QLatin1String(c))) return true;
    for (const char* p : prefixes)
        if (name.startsWith(QLatin1String(p))) return true;
    return false;
}

namespace {

bool physicalName(const QString& rawName) {
    const QString n = rawName.toLower();
    for (const char* c : {"wlan", "wlp", "enp", "eno", "wi-fi", "wifi", "local area"})
        if (n.contains(QLatin1String(c))) return true;
    // "eth0" counts as physical but "veth12" does not, although it contains the same letters.
    if (n.contains(QLatin1String("eth")) && !n.contains(QLatin1String("veth"))) return true;
    // Takes short names such as en0 or en10. A longer "en" name that matched nothing above is left
    // to the second pass of pickDeviceAddress.
    if (n.startsWith(QLatin1String("en")) && n.size() <= 4) return true;
    return n.contains(QLatin1String("ethernet")) && !n.contains(QLatin1String("vethernet"));
}

std::optional<QString> usableIpv4(const QHostAddress& address) {
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback()) return std::nullopt;
    const QString text = address.toString();
    // 169.254.x.x is the link-local range a host gives itself when it got no address from the
    // network, so other devices usually cannot use it to reach the proxy.
    if (text.startsWith(QLatin1String("169.254."))) return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> NetworkSharingCardController::pickDeviceAddress(const QList<HostInterface>& interfaces) {
    // Named physical adapters first, then any real adapter, then anything with an address at all.
    for (int pass = 1; pass <= 2; ++pass)
        for (const HostInterface& i : interfaces) {
            if (isVirtualInterface(i.name) || (pass == 1 && !physicalName(i.name))) continue;
            for (const QHostAddress& a : i.addresses) {
                const std::optional<QString> text = usableIpv4(a);
                if (text && isTypicalLanAddress(*text)) return text;
            }
        }
    // The last resort ignores both the adapter name and the LAN prefixes, so the result may belong
    // to a virtual adapter or be a public address.
    for (const HostInterface& i : interfaces)
        for (const QHostAddress& a : i.addresses)
            if (const std::optional<QString> text = usableIpv4(a)) return text;
    return std::nullopt;
}

QList<HostInterface> NetworkSharingCardController::hostInterfaces() {
    QList<HostInterface> result;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        HostInterface entry{i.name(), {}};
        for (const QNetworkAddressEntry& e : i.addressEntries()) entry.addresses.append(e.ip());
        result.append(entry);
    }
    return result;
}

void NetworkSharingCardController::detectAddress() {
    if (_detectionStarted) return;
    // Set before the work and never cleared, so a failed detection is not repeated by later calls
    // on this card.
    _detectionStarted = true;
    _deviceAddress = texts().loadingIpAddress();
    emit changed();
    std::optional<QString> found;
    try {
        found = pickDeviceAddress(hostInterfaces());
    } catch (const std::exception& e) {
        // An exception and an empty result are shown differently: this path says the address could
        // not be detected, the one below that there is no network.
        log::warn(QStringLiteral("Failed to determine device IP: ") + QString::fromUtf8(e.what()));
        _deviceAddress = texts().unableToDetectIp();
        emit changed();
        return;
    }
    if (!found) log::info(QStringLiteral("No LAN address found for network sharing"));
    _deviceAddress = found ? *found : texts().notConnectedToNetwork();
    emit changed();
}

} // namespace qn
