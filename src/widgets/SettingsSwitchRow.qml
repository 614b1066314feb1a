import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A settings row with a switch at the end; `toggled(on)` carries the user's change.
SettingsRow {
    id: row
    property bool checked: false
    signal toggled(bool on)
    AccentSwitch {
        // Named by its row's label for a reader.
        Accessible.name: row.label
        Accessible.description: row.subtitle
        checked: row.checked
        onToggled: row.toggled(checked)
    }
}
