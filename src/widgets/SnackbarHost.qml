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
            anchors.left: parent.left
            anchors.right: action.visible ? action.left : parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.leftMargin: AppTheme.spacingLg
            anchors.rightMargin: AppTheme.spacingLg
            text: Snackbar.text
            color: AppTheme.onAccent
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }

        // The message's button (errors: "Dismiss"); it closes the message at once.
        Text {
            id: action
            objectName: "snackbarAction"
            visible: Snackbar.actionLabel.length > 0
            anchors.right: parent.right
            anchors.rightMargin: AppTheme.spacingLg
            anchors.verticalCenter: parent.verticalCenter
            text: Snackbar.actionLabel
            color: AppTheme.onAccent
            font.pixelSize: AppTheme.fontBody
            font.weight: Font.DemiBold
            MouseArea {
                anchors.fill: parent
                anchors.margins: -AppTheme.spacingSm
                cursorShape: Qt.PointingHandCursor
                onClicked: Snackbar.triggerAction()
            }
        }
    }
}
