import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The notification centre: what arrived for the account, newest first. Everything counts as read
// from the moment it opens; an entry that arrives while it shows is marked unread. A tapped entry
// closes the centre and opens its ticket, invoice, announcements or update.
PageScaffold {
    id: page
    objectName: "notificationCentre"
    maxContentWidth: AppTheme.messageMaxWidth

    NotificationCentreController {
        id: centre
        objectName: "notificationCentreController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.notifCenterTitle
        SecondaryButton {
            objectName: "notificationCentreClearAll"
            visible: centre.canClear
            compact: true
            flat: true
            text: L10n.notifCenterClearAll
            onClicked: centre.clearAll()
        }
        SecondaryButton {
            objectName: "notificationCentreSettings"
            compact: true
            flat: true
            text: "\u2699"
            ToolTip.visible: hovered
            ToolTip.text: L10n.notifCenterSettings
            Accessible.name: L10n.notifCenterSettings
            onClicked: centre.openSettings()
        }
    }

    // The sheet: a card under the header holding the entries or the empty line.
    Rectangle {
        id: sheet
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppTheme.spacingLg
        x: (page.width - width) / 2
        width: page.contentWidth
        radius: AppTheme.radiusLarge
        color: AppTheme.cardColor
        border.color: AppTheme.divider
        clip: true

        Text {
            textFormat: Text.PlainText
            objectName: "notificationCentreEmpty"
            anchors.centerIn: parent
            width: parent.width - 2 * AppTheme.spacingXl
            visible: list.count === 0
            text: L10n.notifCenterEmpty
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        ListView {
            id: list
            objectName: "notificationCentreList"
            anchors.fill: parent
            anchors.topMargin: AppTheme.spacingXs
            anchors.bottomMargin: AppTheme.spacingXs
            model: centre.feed
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: Item {
                id: entry
                required property int index
                required property string rowId
                required property int category
                required property string title
                required property string body
                required property string timeText
                required property bool read
                required property color colour
                objectName: rowId
                width: list.width
                height: Math.max(icon.height, texts.implicitHeight) + 2 * AppTheme.spacingMd
                Accessible.role: Accessible.Button
                Accessible.name: title

                Rectangle {
                    anchors.fill: parent
                    color: tap.containsMouse ? AppTheme.surfaceVariant : AppTheme.transparent
                }

                // The category's sign in a faint circle of its colour; a red dot while unread.
                Item {
                    id: icon
                    anchors.left: parent.left
                    anchors.leftMargin: AppTheme.spacingLg
                    anchors.verticalCenter: parent.verticalCenter
                    width: AppTheme.controlHeight
                    height: AppTheme.controlHeight
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        // A filled disc of the category's colour: its glyph reads on it in both themes.
                        color: entry.colour
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: ["\u2709", "\u2637", "\u2691", "\u21BB"][entry.category] || "\u2022"
                        color: AppTheme.labelOn(entry.colour)
                        font.pixelSize: AppTheme.fontTitle
                    }
                    Rectangle {
                        objectName: entry.rowId + ":unread"
                        visible: !entry.read
                        width: AppTheme.spacingSm + 2
                        height: width
                        radius: width / 2
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        color: centre.feed.dotColour
                        border.width: 2
                        border.color: AppTheme.cardColor
                    }
                }

                Column {
                    id: texts
                    anchors.left: icon.right
                    anchors.leftMargin: AppTheme.spacingMd
                    anchors.right: when.left
                    anchors.rightMargin: AppTheme.spacingMd
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: AppTheme.spacingXxs
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: entry.title
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        font.weight: entry.read ? Font.Medium : Font.DemiBold
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        visible: entry.body.length > 0
                        text: entry.body
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontSmall
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignLeft
                    }
                }

                Text {
                    textFormat: Text.PlainText
                    id: when
                    anchors.right: parent.right
                    anchors.rightMargin: AppTheme.spacingLg
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.timeText
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontCaption
                }

                // A thin divider under every entry but the last, indented past the icon column.
                Rectangle {
                    visible: entry.index < list.count - 1
                    anchors.left: texts.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: AppTheme.divider
                }

                MouseArea {
                    id: tap
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: centre.openEntry(entry.index)
                }
            }
        }
    }
}
