import QtQuick
import QuorbixNet

// The transient message line at the bottom of every page.
// It never lies over the shown page's main control (`avoid`): it rises above it, or goes to the top
// of the window when there is no room above.
Item {
    id: host
    objectName: "snackbarHost"
    height: 64
    // The control the message must leave visible (the home page's connect button).
    property Item avoid: null
    // The space the host may use above itself (the window's height).
    property real room: height

    // Where the avoided control lies, in the host's coordinates; refreshed whenever the bar shows.
    property rect avoidRect: Qt.rect(0, 0, 0, 0)
    function refreshAvoid() {
        if (!avoid || !avoid.visible || !bar.visible) {
            avoidRect = Qt.rect(0, 0, 0, 0)
            return
        }
        const p = avoid.mapToItem(host, 0, 0)
        avoidRect = Qt.rect(p.x, p.y, avoid.width, avoid.height)
    }
    readonly property real restingTop: height - AppTheme.spacingLg - bar.height
    readonly property bool overlaps: avoidRect.height > 0 && restingTop < avoidRect.y + avoidRect.height
                                     && restingTop + bar.height > avoidRect.y
    readonly property bool roomAbove: avoidRect.y - AppTheme.spacingSm - bar.height > height - room
    Timer {
        // The page may scroll under a shown message: follow it while the message stays.
        interval: 100
        repeat: true
        running: bar.visible && host.avoid !== null
        triggeredOnStart: true
        onTriggered: host.refreshAvoid()
    }

    Rectangle {
        id: bar
        objectName: "snackbar"
        visible: Snackbar.visible
        anchors.horizontalCenter: parent.horizontalCenter
        y: !host.overlaps ? host.restingTop
           : host.roomAbove ? host.avoidRect.y - AppTheme.spacingSm - height
           : host.height - host.room + AppTheme.spacingLg
        width: Math.min(AppTheme.messageMaxWidth, host.width - 2 * AppTheme.spacingLg)
        height: Math.max(48, message.implicitHeight + 24)
        radius: AppTheme.radiusMedium
        color: AppTheme.snackbarBackground(Snackbar.variant)

        Text {
            textFormat: Text.PlainText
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
            textFormat: Text.PlainText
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
