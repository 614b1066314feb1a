#pragma once
// A view test's stage: the composition root over fakes, the application's root view shown in
// English at a chosen size, and what a user does to it (find by objectName, read a text, tap).
// A test may lay a QML scene of its own over the root view.
#include "app/navigator.h"
#include "app/root_view.h"
#include "controllers/locale_controller.h"
#include "support/root_view.h"
#include "support/run_task.h"
#include "support/test_services.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace qn::test {

class RootViewFixture : public ::testing::Test {
protected:
    // The language is the process's: the next test starts in English whatever this one chose.
    ~RootViewFixture() override {
        if (RootView* view = RootView::instance()) view->localeController()->setCurrentLocale(QStringLiteral("en"));
    }
    // Loads and shows the root view (at its own size when none is given); false (with a test
    // failure) when it does not load.
    bool showRootView(QSize size = {}, std::optional<Navigator::Route> route = std::nullopt) {
        RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
        window = loadRootView(engine);
        if (!window) return false;
        if (size.isValid()) window->resize(size);
        if (route) RootView::instance()->navigator().resetTo(*route);
        window->show();
        drainEvents();
        return true;
    }

    // A scene of the test's own, over the root view and as large as the window; null (with the
    // component's errors in a test failure) when it does not build.
    QQuickItem* addStage(const QByteArray& qml, const QString& url) {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(url));
        auto* stage = qobject_cast<QQuickItem*>(component.create());
        if (!stage) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        stage->setParent(window->contentItem());
        stage->setParentItem(window->contentItem());
        stage->setSize(window->size());
        stage->setZ(1000);
        drainEvents();
        return stage;
    }

    // A stage whose controls alone take part: the page under it is hidden.
    QQuickItem* addStageAlone(const QByteArray& qml, const QString& url) {
        QQuickItem* stage = addStage(qml, url);
        QQuickItem* pages = item(QStringLiteral("pageHost"));
        if (!pages) ADD_FAILURE() << "no page host";
        else pages->setVisible(false);
        drainEvents();
        return stage;
    }

    // Items made by repeaters and the popups' overlay hang in the item tree only.
    QQuickItem* item(const QString& name, QQuickItem* from = nullptr) const {
        if (!from) from = window->contentItem();
        if (from->objectName() == name) return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = item(name, child)) return found;
        return nullptr;
    }
    // A popup (a dialog) is no item: whether the object of that name is visible, once a fade in
    // or out it runs has ended.
    bool popupShown(const QString& name) const {
        QObject* popup = window->findChild<QObject*>(name);
        if (!popup) return false;
        // A popup asked for again while it faded out opens once the fade has ended.
        for (int i = 0; i < 3 && popup->property("opened").isValid(); ++i) {
            (void)QTest::qWaitFor([&] { return !popup->property("visible").toBool() || popup->property("opened").toBool(); }, 3000);
            drainEvents();
            if (!popup->property("visible").toBool() || popup->property("opened").toBool()) break;
        }
        return popup->property("visible").toBool();
    }
    QString textOf(const QString& name) const {
        QQuickItem* target = item(name);
        return target ? target->property("text").toString() : QStringLiteral("<missing>");
    }
    // A click at the centre of the named item (searched under `from` when given).
    void tap(const QString& name, QQuickItem* from = nullptr) {
        QQuickItem* target = item(name, from);
        ASSERT_NE(target, nullptr) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        drainEvents();
    }
    // The object name of the focused control (or of its nearest named ancestor).
    QString focused() const {
        for (QQuickItem* i = window->activeFocusItem(); i; i = i->parentItem())
            if (!i->objectName().isEmpty()) return i->objectName();
        return QStringLiteral("<none>");
    }

    TestServices root;  // outlives the engine, whose views reach its services
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
};

} // namespace qn::test
