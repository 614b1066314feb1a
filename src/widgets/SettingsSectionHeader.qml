import QtQuick
import QuorbixNet

// The header of an expandable section: a chevron that turns while open, a mark and the title.
// It does not open itself: `clicked()` lets the card flip its stored flag.
Item {
    id: header
    property string title: ""
    property string glyph: ""
    property color glyphColor: AppTheme.accent
    property bool expanded: false
    signal clicked()
    width: parent ? parent.width : implicitWidth
    implicitHeight: row.implicitHeight + 2 * AppTheme.spacingSm
    Accessible.role: Accessible.Button
    Accessible.name: title

    MouseArea {
        anchors.fill: parent
        onClicked: header.clicked()
    }
    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: AppTheme.spacingSm
        Text {
            textFormat: Text.PlainText
            id: chevron
            text: "⌄"
            color: AppTheme.textSecondary
            font.pixelSize: SettingsKit.iconSize(AppTheme.fontHeadline)
            rotation: header.expanded ? 180 : 0
            anchors.verticalCenter: parent.verticalCenter
            Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
        }
        Text {
            textFormat: Text.PlainText
            id: mark
            visible: header.glyph.length > 0
            text: header.glyph
            color: header.glyphColor
            font.pixelSize: SettingsKit.iconSize(AppTheme.fontDisplay)
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            textFormat: Text.PlainText
            width: header.width - chevron.implicitWidth - (mark.visible ? mark.implicitWidth + row.spacing : 0) - row.spacing
            text: header.title
            color: AppTheme.textPrimary
            font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody + 2)
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
