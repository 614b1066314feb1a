import QtQuick
import QuorbixNet

// The transient message line at the bottom of every page.
Item {
    id: host
    objectName: "snackbarHost"
    height: 64

    Rectangle {
        id: bar
        objectName: "snackbar"
        visible: Snackbar.visible
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppTheme.spacingLg
        width: Math.min(AppTheme.messageMaxWidth, host.width - 2 * AppTheme.spacingLg)
        height: Math.max(48, message.implicitHeight + 24)
        radius: AppTheme.radiusMedium
        color: AppTheme.snackbarBackground(Snackbar.variant)

        Text {
            id: message
            objectName: "snackbarText"
            anchors.fill: parent
            anchors.leftMargin: AppTheme.spacingLg
            anchors.rightMargin: AppTheme.spacingLg
            text: Snackbar.text
            color: AppTheme.onAccent
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
    }
}
