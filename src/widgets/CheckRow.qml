import QtQuick
import QuorbixNet

// A check box and its label, starting at the start edge (the right one in Arabic and Persian).
// Drawn without images: the software renderer keeps image textures past the process's end.
Row {
    id: row
    property bool checked: false
    property string label: ""
    width: parent ? parent.width : implicitWidth
    spacing: AppTheme.spacingSm
    Rectangle {
        width: AppTheme.checkBoxSize
        height: AppTheme.checkBoxSize
        radius: AppTheme.radiusTiny
        color: row.checked ? AppTheme.accent : AppTheme.transparent
        border.color: row.checked ? AppTheme.accent : AppTheme.textSecondary
        Text {
            textFormat: Text.PlainText
            anchors.centerIn: parent
            visible: row.checked
            text: "\u2713"
            color: AppTheme.labelOn(AppTheme.accent)
            font.pixelSize: AppTheme.fontBody
        }
    }
    Text {
        textFormat: Text.PlainText
        anchors.verticalCenter: parent.verticalCenter
        width: row.width - AppTheme.checkBoxSize - row.spacing
        text: row.label
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontBody
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    TapHandler {
        onTapped: row.checked = !row.checked
    }
}
