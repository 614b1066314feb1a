/*
 * Builds the shared catalogue object on first call, and picks a locale from the chosen one, the
 * device's and English, in that order.
 */
#include "app/l10n_qml.h"

#include "app_localizations.h"

namespace qn {

AppLocalizationsQml* appLocalizationsQml() {
    static auto* obj = new AppLocalizationsQml();
    return obj;
}

QString effectiveCatalogueLocale(const QString& chosenLocale, const QString& deviceLocale) {
    if (!chosenLocale.isEmpty()) return chosenLocale;
    if (!deviceLocale.isEmpty() && isSupported(QStringView(deviceLocale))) return deviceLocale;
    return QStringLiteral("en");
}

} // namespace qn
