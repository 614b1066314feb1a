#include "screens/home/package_names.h"

#include "utils/server_html.h"

namespace qn {

QString shownPackageName(const std::optional<QString>& name, const AppLocalizations& texts) {
    const QString trimmed = name ? name->trimmed() : QString();
    if (trimmed.isEmpty() || trimmed == QLatin1String("Unknown Package") || trimmed == QLatin1String("Unknown")) return texts.unknownPackage();
    return boundedServerText(trimmed);
}

} // namespace qn
