#pragma once
// TUN or local proxy: the one rule the configuration, the connect and the screens all ask.
#include <QMap>
#include <QString>
#include <optional>

namespace qn {

class SavedSettings;

namespace VpnModeUtils {
// "linux": proxy unless TUN is chosen and the rights are granted; "windows" likewise with its own
// keys; the mobile and Apple systems and unknown names: never proxy.
bool isProxyModeForPlatform(const QString& operatingSystem, const SavedSettings& settings);
// The Linux rule for the running system.
bool isProxyMode(const SavedSettings& settings);
// What the status card shows: an AppImage never runs TUN; none without settings.
std::optional<bool> isTunModeForPlatform(const QMap<QString, QString>& environment, const SavedSettings* settings);
std::optional<bool> isTunMode(const SavedSettings* settings);
} // namespace VpnModeUtils

} // namespace qn
