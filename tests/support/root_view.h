#pragma once
// The application's root view for view tests.
#include "app/engine_setup.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace qn::test {

// The root view loaded into `engine`; null (with a test failure) when it does not load.
inline QQuickWindow* loadRootView(QQmlApplicationEngine& engine) {
    configureEngine(engine);
    engine.load(QUrl(QString::fromLatin1(kRootViewUrl)));
    if (engine.rootObjects().isEmpty()) {
        ADD_FAILURE() << "root view failed to load";
        return nullptr;
    }
    return qobject_cast<QQuickWindow*>(engine.rootObjects().first());
}

} // namespace qn::test
