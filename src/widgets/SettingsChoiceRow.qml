import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A settings row with a drop-down of choices at the end; `chosen(index)` carries the user's pick.
SettingsRow {
    id: row
    property var choices: []
    property int currentIndex: 0
    signal chosen(int index)
    ComboBox {
        implicitHeight: AppTheme.controlHeight
        model: row.choices
        currentIndex: row.currentIndex
        onActivated: index => row.chosen(index)
    }
}
