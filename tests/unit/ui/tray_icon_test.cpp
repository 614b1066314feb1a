// The tray shows the icon packaged with the application.
#include "services/desktop/tray_service.h"

#include <QImage>
#include <gtest/gtest.h>

TEST(TrayIcon, ThePackagedIconIsInTheApplicationsResources) {
    const QImage icon(QString::fromLatin1(qn::TrayService::kIconResource));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);     // transparent around the shield
    EXPECT_EQ(icon.pixelColor(32, 10).alpha(), 255);  // the shield itself
}
