import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Signed-in root screen.
Rectangle {
    objectName: "homePage"
    color: AppTheme.backgroundColor

    // Asks about features switched off after a crash loop, once per start.
    Component.onCompleted: CrashRecoveryDialog.homeShown()

    Rectangle {
        objectName: "homeCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        height: 160
        radius: AppTheme.radiusLarge
        color: AppTheme.cardColor
        border.color: AppTheme.divider
        Text {
            anchors.centerIn: parent
            text: L10n.connect
            color: AppTheme.textPrimary
            font.pixelSize: 20
        }
    }
}
