import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Sign-in screen, keyed "login".
Rectangle {
    objectName: "login"
    color: AppTheme.backgroundColor

    Column {
        anchors.centerIn: parent
        spacing: 16
        ShieldIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 72
            color: AppTheme.accent
        }
        Text {
            objectName: "loginTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.loginNow
            color: AppTheme.textPrimary
            font.pixelSize: 24
            font.weight: Font.DemiBold
        }
    }
}
