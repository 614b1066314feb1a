import QtQuick
import QuorbixNet

// A status pill: the word on a faint wash of the status colour, outlined in it.
Rectangle {
    id: badge
    property string text: ""
    property color tint: AppTheme.accent
    implicitWidth: label.implicitWidth + 2 * AppTheme.spacingMd
    implicitHeight: label.implicitHeight + AppTheme.spacingXs * 2
    radius: height / 2
    color: AppTheme.transparent
    border.color: tint

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: badge.tint
        opacity: 0.15
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: badge.text
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontCaption
        font.weight: Font.DemiBold
    }
    Accessible.name: text
}
