import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// Picks one value of a short list. With `tv` set: a focusable box showing the current choice; Select
// opens a modal list with focus on the current choice, the arrow keys move between entries, Select or
// Enter picks, Escape (or a tap outside) closes without a choice. Otherwise a standard drop-down.
FocusScope {
    id: root
    property bool tv: ViewContext.isTV
    // [{ value, label }] in display order.
    property var items: []
    property var value
    property string label: ""
    property string hint: ""
    // Told of a new choice only: closing without one, or picking the current value, tells nothing.
    signal chosen(var value)

    readonly property bool dialogOpen: dialog.visible
    readonly property string displayText: {
        const i = indexOf(value)
        return i >= 0 ? items[i].label : hint
    }

    implicitWidth: 240
    implicitHeight: tv ? 60 : combo.implicitHeight
    activeFocusOnTab: tv

    function indexOf(v) {
        for (let i = 0; i < items.length; ++i)
            if (items[i].value === v) return i
        return -1
    }

    function showSelectionDialog() {
        if (!root.enabled || dialog.visible) return
        dialog.selectedIndex = Math.max(0, indexOf(value))
        dialog.open()
    }

    // Off a TV.
    ThemedComboBox {
        id: combo
        objectName: "tvDropdownCombo"
        visible: !root.tv
        anchors.fill: parent
        model: root.items
        textRole: "label"
        currentIndex: root.indexOf(root.value)
        hint: root.hint
        onActivated: (index) => {
            if (root.items[index].value !== root.value) root.chosen(root.items[index].value)
        }
    }

    // On a TV.
    TVFocusWidget {
        id: box
        objectName: "tvDropdownBox"
        visible: root.tv
        tv: root.tv
        anchors.fill: parent
        focus: root.tv
        enabled: root.enabled
        onSelected: root.showSelectionDialog()

        Rectangle {
            width: box.width
            height: box.height
            radius: AppTheme.radiusMedium
            color: AppTheme.surfaceVariant
            border.width: 1
            border.color: AppTheme.divider
            opacity: root.enabled ? 1 : 0.5
            Text {
                textFormat: Text.PlainText
                objectName: "tvDropdownText"
                anchors.left: parent.left
                anchors.right: arrow.left
                anchors.leftMargin: AppTheme.spacingLg
                anchors.verticalCenter: parent.verticalCenter
                text: root.displayText
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontTitle
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                id: arrow
                anchors.right: parent.right
                anchors.rightMargin: AppTheme.spacingLg
                anchors.verticalCenter: parent.verticalCenter
                text: "\u25BE"
                color: root.enabled ? AppTheme.textPrimary : AppTheme.mutedText
                font.pixelSize: AppTheme.fontHeadline
            }
        }
    }

    Popup {
        id: dialog
        objectName: "tvDropdownDialog"
        property int selectedIndex: 0
        property var picked: undefined
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: (parent ? parent.width : 800) * 0.5
        height: (parent ? parent.height : 600) * 0.6
        modal: true
        // A reader's dialog: named by its title, described by its message, modal.
        AccessibleState.name: root.label
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: AppTheme.spacingXl
        T.Overlay.modal: Rectangle { color: AppTheme.barrier }
        background: Rectangle {
            color: AppTheme.cardColor
            radius: AppTheme.radiusLarge
        }

        onOpened: {
            picked = undefined
            list.forceLayout()
            list.positionViewAtIndex(selectedIndex, ListView.Contain)
            const entry = list.itemAtIndex(selectedIndex)
            if (entry) entry.forceActiveFocus()
            else list.forceActiveFocus()
        }
        onClosed: {
            const value = picked
            picked = undefined
            if (value !== undefined && value !== root.value) root.chosen(value)
            if (root.tv) box.forceActiveFocus()
        }
        function pick(index) {
            if (index < 0 || index >= root.items.length) return
            picked = root.items[index].value
            close()
        }
        function step(delta) {
            const next = selectedIndex + delta
            if (next < 0 || next >= root.items.length) return
            selectedIndex = next
            list.positionViewAtIndex(next, ListView.Contain)
            const entry = list.itemAtIndex(next)
            if (entry) entry.forceActiveFocus()
        }

        contentItem: FocusScope {
            focus: true
            // Keys the focused entry left alone.
            Keys.onPressed: (event) => {
                event.accepted = false
                if (event.isAutoRepeat) return
                switch (event.key) {
                case Qt.Key_Up: dialog.step(-1); break
                case Qt.Key_Down: dialog.step(1); break
                case Qt.Key_Enter:
                case Qt.Key_Return:
                case Qt.Key_Select: dialog.pick(dialog.selectedIndex); break
                case Qt.Key_Escape: dialog.close(); break
                default: return
                }
                event.accepted = true
            }

            Text {
                textFormat: Text.PlainText
                id: title
                width: parent.width
                text: root.label
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontHeadline
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignLeft
            }
            ListView {
                id: list
                objectName: "tvDropdownList"
                anchors.top: title.bottom
                anchors.topMargin: AppTheme.spacingLg
                anchors.bottom: parent.bottom
                width: parent.width
                clip: true
                spacing: AppTheme.spacingSm
                model: root.items
                delegate: TVFocusWidget {
                    id: entry
                    required property int index
                    required property var modelData
                    readonly property bool current: modelData.value === root.value
                    objectName: "tvDropdownEntry" + index
                    tv: root.tv
                    width: ListView.view.width
                    height: 80
                    onSelected: dialog.pick(index)
                    // Up and Down stay inside the list and stop at its ends.
                    keyFilter: (event) => {
                        if (event.key !== Qt.Key_Up && event.key !== Qt.Key_Down) return "ignored"
                        if (!event.isAutoRepeat) dialog.step(event.key === Qt.Key_Up ? -1 : 1)
                        return "handled"
                    }
                    onFocused: if (dialog.selectedIndex !== index) dialog.selectedIndex = index

                    Rectangle {
                        width: entry.width
                        height: entry.height
                        radius: AppTheme.radiusMedium
                        color: entry.current ? SettingsKit.withAlpha(AppTheme.statusConnected, 0.12) : AppTheme.transparent
                        border.width: entry.current ? 3 : 0
                        border.color: entry.current ? AppTheme.statusConnected : AppTheme.transparent
                        Text {
                            textFormat: Text.PlainText
                            anchors.left: parent.left
                            anchors.right: check.left
                            anchors.leftMargin: AppTheme.spacingLg
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData.label
                            color: entry.current && !entry.activeFocus ? AppTheme.statusConnected : AppTheme.textPrimary
                            font.pixelSize: AppTheme.fontHeadline
                            font.weight: entry.current ? Font.Bold : Font.Normal
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignLeft
                        }
                        Text {
                            textFormat: Text.PlainText
                            id: check
                            anchors.right: parent.right
                            anchors.rightMargin: AppTheme.spacingLg
                            anchors.verticalCenter: parent.verticalCenter
                            visible: entry.current
                            text: "\u2713"
                            color: AppTheme.statusConnected
                            font.pixelSize: AppTheme.fontHeadline
                        }
                    }
                }
            }
        }
    }
}
