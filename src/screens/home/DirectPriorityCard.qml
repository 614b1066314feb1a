import QtQuick
import QuorbixNet

// Suggests Direct Priority while the server the tunnel runs on cannot reach mainland China; the
// user switches it on, or stops the suggestion for this server or for every server.
Rectangle {
    id: dpCard
    required property HomeController controller
    objectName: "directPriorityCard"
    visible: dpCard.controller.directPriorityCardShown
    implicitHeight: visible ? dpColumn.implicitHeight + 2 * AppTheme.spacingXl : 0
    radius: AppTheme.radiusLarge
    color: AppTheme.warningWash
    border.color: AppTheme.warningAmber

    Column {
        id: dpColumn
        x: AppTheme.spacingXl
        y: AppTheme.spacingXl
        width: parent.width - 2 * AppTheme.spacingXl
        spacing: AppTheme.spacingSm
        Text {
            textFormat: Text.PlainText
            width: parent.width
            wrapMode: Text.Wrap
            text: "\u26A0\uFE0F " + L10n.directPriorityCardTitle
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            wrapMode: Text.Wrap
            text: L10n.directPriorityCardBody
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontSmall
            horizontalAlignment: Text.AlignLeft
        }
        PrimaryButton {
            objectName: "directPriorityCardEnable"
            width: parent.width
            text: "\u21C4 " + L10n.directPriorityCardEnable
            Accessible.name: L10n.directPriorityCardEnable
            enabled: !dpCard.controller.directPriorityEnabling
            onClicked: dpCard.controller.enableDirectPriorityFromCard()
        }
        Row {
            anchors.right: parent.right
            spacing: AppTheme.spacingSm
            SecondaryButton {
                objectName: "directPriorityCardDismiss"
                flat: true
                text: L10n.directPriorityCardDismiss
                onClicked: dpCard.controller.dismissDirectPriorityCard()
            }
            SecondaryButton {
                objectName: "directPriorityCardMuteAll"
                visible: dpCard.controller.directPriorityMuteAllOffered
                flat: true
                text: L10n.directPriorityCardMuteAll
                onClicked: dpCard.controller.muteDirectPriorityCard()
            }
        }
    }
}
