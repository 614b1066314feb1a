#include "app/engine_setup.h"

#include <QQmlEngine>

namespace qn {
void configureEngine(QQmlEngine& engine) { engine.addImportPath(QStringLiteral("qrc:/")); }
}
