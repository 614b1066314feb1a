import QtQuick
import QuorbixNet

// A settings row with a drop-down of choices at the end; `chosen(index)` carries the user's pick.
SettingsRow {
    id: row
    property var choices: []
    property int currentIndex: 0
    signal chosen(int index)
    ThemedComboBox {
        // Half the row at most, so the label keeps room on a phone.
        width: Math.min(implicitWidth, row.width / 2)
        textSize: SettingsKit.fontSize(AppTheme.fontBody)
        model: row.choices
        currentIndex: row.currentIndex
        onActivated: index => row.chosen(index)
    }
}
