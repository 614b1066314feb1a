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

    // A bell outline in the bar's text colour: the dome, its rim and the clapper.
    Item {
        id: glyph
        anchors.centerIn: parent
        width: AppTheme.fontHeadline + AppTheme.spacingXs
        height: width
        Rectangle {
            id: dome
            anchors.horizontalCenter: parent.horizontalCenter
            y: parent.height / 8
            width: parent.width * 0.64
            height: parent.height * 0.66
            radius: width / 2
            color: AppTheme.transparent
            border.width: 2
            border.color: AppTheme.textPrimary
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: dome.y + dome.height - 2
            width: parent.width
            height: 2
            radius: 1
            color: AppTheme.textPrimary
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: dome.y + dome.height + 2
            width: parent.width / 4
            height: width / 2
            radius: height / 2
            color: AppTheme.textPrimary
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
        anchors.rightMargin: plain ? AppTheme.spacingSm : 0
        anchors.topMargin: plain ? AppTheme.spacingSm : 0
        color: bell.feed.dotColour
        border.width: plain ? 2 : 0
        border.color: AppTheme.backgroundColor
        Text {
            textFormat: Text.PlainText
            id: count
            objectName: "notificationBellCount"
            anchors.centerIn: parent
            visible: !badge.plain
            text: bell.badgeText
            color: AppTheme.labelOn(badge.color)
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
