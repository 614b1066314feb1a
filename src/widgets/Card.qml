import QtQuick
import QuorbixNet

// A rounded surface with a hairline border; its children stack in a column inside the padding.
Rectangle {
    id: card
    default property alias content: column.data
    property real padding: AppTheme.spacingXxl
    property alias spacing: column.spacing
    implicitHeight: column.implicitHeight + 2 * padding
    radius: AppTheme.radiusLarge
    color: AppTheme.cardColor
    border.color: AppTheme.divider

    Column {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        spacing: AppTheme.spacingLg
    }
}
