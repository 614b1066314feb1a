import QtQuick
import QuorbixNet

// A titled card of settings rows; rows are separated by the card's divider.
Card {
    id: card
    property string title: ""
    padding: AppTheme.spacingLg
    spacing: AppTheme.spacingSm

    Text {
        textFormat: Text.PlainText
        width: parent.width
        visible: card.title.length > 0
        text: card.title
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontBody
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
    }
}
