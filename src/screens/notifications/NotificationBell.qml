import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The top bar's bell: the account's unread notifications on a red badge (a plain dot for one, the
// number up to 9, then "9+"); a tap opens the notification centre. Signed out, or without a
// notification service, it shows nothing and takes no room.
Item {
    id: bell
    objectName: "notificationBell"
    readonly property var feed: ViewContext.notifications
    readonly property int unreadCount: feed.unreadCount
    readonly property string badgeText: feed.badgeText
    visible: ViewContext.account.signedIn && feed.available
    width: visible ? AppTheme.controlHeight : 0
    height: AppTheme.controlHeight
    Accessible.role: Accessible.Button
    Accessible.name: L10n.notificationBellTooltip

    Rectangle {
        anchors.fill: parent
        radius: AppTheme.radiusMedium
        color: mouse.containsMouse ? AppTheme.surfaceVariant : AppTheme.transparent
    }

    // A bell outline in the bar's text colour.
    Canvas {
        id: glyph
        anchors.centerIn: parent
        width: AppTheme.fontHeadline + AppTheme.spacingXs
        height: width
        readonly property color ink: AppTheme.textPrimary
        onInkChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.scale(width / 24, height / 24)
            ctx.strokeStyle = ink
            ctx.lineWidth = 1.8
            ctx.lineJoin = "round"
            ctx.lineCap = "round"
            ctx.beginPath()
            ctx.moveTo(6, 16.5)
            ctx.lineTo(6, 11)
            ctx.bezierCurveTo(6, 7.5, 8.5, 5, 12, 5)
            ctx.bezierCurveTo(15.5, 5, 18, 7.5, 18, 11)
            ctx.lineTo(18, 16.5)
            ctx.lineTo(19.5, 18)
            ctx.lineTo(4.5, 18)
            ctx.closePath()
            ctx.moveTo(12, 3)
            ctx.lineTo(12, 5)
            ctx.moveTo(10, 20.5)
            ctx.bezierCurveTo(10.5, 21.5, 13.5, 21.5, 14, 20.5)
            ctx.stroke()
        }
    }

    // The unread badge on the button's top end corner.
    Rectangle {
        id: badge
        objectName: "notificationBellBadge"
        visible: bell.unreadCount > 0
        readonly property bool plain: bell.badgeText.length === 0
        height: plain ? AppTheme.spacingSm + 2 : count.implicitHeight + 2
        width: plain ? height : Math.max(height, count.implicitWidth + AppTheme.spacingSm)
        radius: height / 2
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: plain ? AppTheme.spacingSm : AppTheme.spacingXxs
        anchors.topMargin: plain ? AppTheme.spacingSm : AppTheme.spacingXxs
        color: bell.feed.dotColour
        border.width: plain ? 2 : 0
        border.color: AppTheme.backgroundColor
        Text {
            id: count
            objectName: "notificationBellCount"
            anchors.centerIn: parent
            visible: !badge.plain
            text: bell.badgeText
            color: AppTheme.onAccent
            font.pixelSize: AppTheme.fontCaption - 2
            font.weight: Font.Bold
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: bell.feed.openCentre()
    }
    ToolTip.visible: mouse.containsMouse
    ToolTip.text: L10n.notificationBellTooltip
}
