/*
 * Decides between TUN and proxy from the saved settings, an unset optional counting as not chosen
 * or not granted; the running-system variants pass a fixed "linux" or just the two AppImage
 * variables to the platform variants.
 */
#include "services/vpn/vpn_mode_utils.h"

#include "models/saved_settings.h"

#include <QProcessEnvironment>

namespace qn {

namespace VpnModeUtils {

bool isProxyModeForPlatform(const QString& os, const SavedSettings& s) {
    if (os == "android" || os == "ios" || os == "macos") return false;
    if (os == "windows") return !(s.windowsUseTunMode && s.windowsIsAdmin.value_or(false));
    if (os == "linux") return !(s.linuxUseTunMode.value_or(false) && s.linuxIsAdmin.value_or(false));
    return false;
}

bool isProxyMode(const SavedSettings& s) { return isProxyModeForPlatform(QStringLiteral("linux"), s); }

std::optional<bool> isTunModeForPlatform(const QMap<QString, QString>& env, const SavedSettings* s) {
    if (!s) return std::nullopt;
    // Presence alone counts, whatever the value, and it goes before the settings: inside an
    // AppImage, TUN chosen with rights granted still gives false.
    if (env.contains("APPIMAGE") || env.contains("APPDIR")) return false;
    return s->linuxUseTunMode.value_or(false) && s->linuxIsAdmin.value_or(false);
}

std::optional<bool> isTunMode(const SavedSettings* s) {
    QMap<QString, QString> env;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : {QStringLiteral("APPIMAGE"), QStringLiteral("APPDIR")})
        if (system.contains(key)) env.insert(key, system.value(key));
    return isTunModeForPlatform(env, s);
}

} // namespace VpnModeUtils

} // namespace qn
