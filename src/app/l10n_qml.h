#pragma once
// Exposes the message catalogue to QML as the singleton L10n; the root view switches its language.
#include "app_localizations_qml.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace qn {

// The process-wide catalogue object shared by every view.
AppLocalizationsQml* appLocalizationsQml();
// Locale the catalogue shows: the chosen one, else the device's within the supported ones.
QString effectiveCatalogueLocale(const QString& chosenLocale, const QString& deviceLocale);

struct L10nForeign {
    Q_GADGET
    QML_FOREIGN(qn::AppLocalizationsQml)
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON

public:
    static AppLocalizationsQml* create(QQmlEngine*, QJSEngine*) {
        auto* obj = appLocalizationsQml();
        QQmlEngine::setObjectOwnership(obj, QQmlEngine::CppOwnership);
        return obj;
    }
};

} // namespace qn
