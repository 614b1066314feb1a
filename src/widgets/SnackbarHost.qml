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
        anchors.bottomMargin: 16
        width: Math.min(560, host.width - 32)
        height: Math.max(48, message.implicitHeight + 24)
        radius: AppTheme.radiusMedium
        color: AppTheme.snackbarBackground(Snackbar.variant)

        Text {
            id: message
            objectName: "snackbarText"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            text: Snackbar.text
            color: AppTheme.onAccent
            font.pixelSize: 14
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
    }
}
