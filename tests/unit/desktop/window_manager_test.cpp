// The main window's size and what closing it does with and without a tray shown.
#include "services/desktop/window_manager_service.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QWindow>
#include <gtest/gtest.h>

using namespace qn;

TEST(WindowManager, OpensAtItsSizeAndCloseHidesOnlyWithATray) {
    QWindow window;
    WindowManagerService manager;
    manager.setWindow(&window);
    bool trayShown = true;
    int quits = 0;
    manager.setClosePolicy([&] { return trayShown; }, [&] { ++quits; });
    // Before it is set up, hiding does nothing.
    manager.hideWindow();
    test::runTask(manager.initialize());
    EXPECT_EQ(window.size(), QSize(1024, 700));
    EXPECT_EQ(window.minimumSize(), QSize(600, 500));
    EXPECT_TRUE(window.isVisible());

    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(quits, 0);
    // Brought back (the tray's item, a second start) even from minimised.
    window.showMinimized();
    window.hide();
    manager.showWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(window.visibility(), QWindow::Minimized);

    // No tray to come back from: closing quits through the tray's quit path instead.
    trayShown = false;
    window.close();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(window.isVisible());

    // The application's own quit closes the window as it ends; that is not turned into a hide or a
    // second quit.
    trayShown = true;
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::Quit);
    window.close();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(window.isVisible());
}
