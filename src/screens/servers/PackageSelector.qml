import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The shown package and the menu of valid packages (anchored under the card, as wide as it).
Rectangle {
    id: card
    property ServerListController controller

    implicitHeight: 56
    radius: AppTheme.radiusLarge
    color: hover.hovered ? AppTheme.surfaceVariant : AppTheme.cardColor
    border.color: AppTheme.divider
    border.width: 1

    HoverHandler {
        id: hover
        cursorShape: card.controller && card.controller.hasValidPackages ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        enabled: card.controller !== null && card.controller.hasValidPackages
        onTapped: menu.open()
    }

    Text {
        textFormat: Text.PlainText
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: AppTheme.spacingMd
        anchors.verticalCenter: parent.verticalCenter
        text: card.controller && card.controller.hasValidPackages ? "\u2261" : "\u26A0"
        color: card.controller && card.controller.hasValidPackages ? AppTheme.accent : AppTheme.error
        font.pixelSize: AppTheme.fontTitle
    }
    Text {
        textFormat: Text.PlainText
        objectName: "packageSelectorName"
        anchors.left: icon.right
        anchors.leftMargin: AppTheme.spacingMd
        anchors.right: change.left
        anchors.rightMargin: AppTheme.spacingSm
        anchors.verticalCenter: parent.verticalCenter
        text: card.controller && card.controller.hasValidPackages ? card.controller.packageName : L10n.noValidPackages
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontBody
        font.weight: Font.DemiBold
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: AppTheme.fontCaption
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
    }
    Text {
        textFormat: Text.PlainText
        id: change
        anchors.right: parent.right
        anchors.rightMargin: AppTheme.spacingMd
        anchors.verticalCenter: parent.verticalCenter
        visible: card.controller !== null && card.controller.hasValidPackages
        text: L10n.changePackage + " \u21F5"
        color: AppTheme.accent
        font.pixelSize: AppTheme.fontSmall
    }

    Popup {
        id: menu
        objectName: "packageMenu"
        y: card.height + 6
        width: card.width
        padding: AppTheme.spacingXs
        background: Rectangle {
            radius: AppTheme.radiusMedium
            color: AppTheme.cardColor
            border.color: AppTheme.divider
            border.width: 1
        }
        contentItem: Column {
            spacing: 0
            Text {
                textFormat: Text.PlainText
                width: parent.width
                leftPadding: AppTheme.spacingMd
                topPadding: AppTheme.spacingSm
                bottomPadding: AppTheme.spacingSm
                text: L10n.selectPackage.toUpperCase()
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontMicro
                font.letterSpacing: 1
                horizontalAlignment: Text.AlignLeft
            }
            Rectangle {
                width: parent.width
                height: 1
                color: AppTheme.divider
            }
            Repeater {
                model: card.controller ? card.controller.packages : null
                delegate: ItemDelegate {
                    required property int index
                    required property string name
                    required property bool current
                    required property string packageObjectName
                    objectName: packageObjectName
                    width: menu.availableWidth
                    height: 52
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: (current ? "\u25C9  " : "\u25CB  ") + name + (current ? "  \u2713" : "")
                        color: current ? AppTheme.accent : AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        font.weight: current ? Font.DemiBold : Font.Normal
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: Text.AlignLeft
                    }
                    onClicked: {
                        menu.close()
                        card.controller.selectPackage(index)
                    }
                }
            }
            Item {
                width: parent.width
                height: 8
            }
        }
    }
}
