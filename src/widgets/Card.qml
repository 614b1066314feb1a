import QtQuick
import QuorbixNet

// A rounded surface with a hairline border, raised on a shadow where asked; its children stack in
// a column inside the padding.
Rectangle {
    id: card
    default property alias content: column.data
    property real padding: AppTheme.spacingXxl
    property alias spacing: column.spacing
    implicitHeight: column.implicitHeight + 2 * padding
    // Raised: the theme's card shadow under it.
    property bool raised: false
    radius: AppTheme.radiusLarge
    color: AppTheme.cardColor
    border.color: AppTheme.divider

    CardShadow {
        visible: card.raised
        z: -1
        anchors.fill: parent
        anchors.margins: -extent
        radius: card.radius
        dark: AppTheme.dark
    }

    Column {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        spacing: AppTheme.spacingLg
    }
}
