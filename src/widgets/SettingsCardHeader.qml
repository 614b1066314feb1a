import QtQuick
import QuorbixNet

// A card's heading: a mark in the accent colour and the title.
Row {
    id: header
    property string title: ""
    property string glyph: ""
    property color glyphColor: AppTheme.accent
    width: parent ? parent.width : implicitWidth
    spacing: AppTheme.spacingSm
    Accessible.role: Accessible.Heading
    Accessible.name: title

    Text {
        textFormat: Text.PlainText
        visible: header.glyph.length > 0
        text: header.glyph
        color: header.glyphColor
        font.pixelSize: SettingsKit.iconSize(AppTheme.fontDisplay)
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        textFormat: Text.PlainText
        width: header.width - (header.glyph.length > 0 ? SettingsKit.iconSize(AppTheme.fontDisplay) + header.spacing : 0)
        text: header.title
        color: AppTheme.textPrimary
        font.pixelSize: SettingsKit.fontSize(AppTheme.fontTitle)
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        anchors.verticalCenter: parent.verticalCenter
    }
}
