#include "screens/settings/telegram_proxy_card_controller.h"

#include "app_localizations.h"
#include "core/log/log.h"
#include "models/saved_settings.h"
#include "screens/settings/settings_card_support.h"
#include "screens/settings/settings_controller.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/vpn_service.h"

#include <QDesktopServices>

namespace qn {

using settings_cards::texts;

TelegramProxyCardController::TelegramProxyCardController(QObject* parent) : SettingsCardController(parent) {}
TelegramProxyCardController::~TelegramProxyCardController() = default;


int TelegramProxyCardController::port() const {
    // 0 means that no screen is attached yet.
    if (!_screen) return 0;
    const VPNService* vpn = _screen->context() ? _screen->context()->services().vpn : nullptr;
    // The listener moves to a fallback port when the stored one is taken: Telegram must get that one.
    return vpn ? vpn->localProxyPort(_screen->settings().networkSharingPort) : _screen->settings().networkSharingPort;
}

bool TelegramProxyCardController::connected() const {
    const VPNService* vpn = _screen && _screen->context() ? _screen->context()->services().vpn : nullptr;
    // A missing screen, context or service counts as not connected.
    return vpn && vpn->stateOrDisconnected() == VpnConnectionState::connected;
}

QUrl TelegramProxyCardController::proxyLink() const {
    // The loopback host limits the link to a client on this machine. With port() at 1080 it ends
    // in port=1080.
    return QUrl(QStringLiteral("tg://socks?server=127.0.0.1&port=") + QString::number(port()));
}

bool TelegramProxyCardController::open(const QUrl& link) {
    const bool opened = QDesktopServices::openUrl(link);
    // Success means the desktop passed the link on, not that the client accepted the proxy.
    if (opened)
        SnackbarService::instance().showInfo(texts().telegramProxyOpening());
    else
        SnackbarService::instance().showError(texts().telegramProxyNotInstalled());
    return opened;
}

bool TelegramProxyCardController::enableProxy() { return open(proxyLink()); }
bool TelegramProxyCardController::openApp() { return open(QUrl(QStringLiteral("tg://"))); }

} // namespace qn
