import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// Typing a resolver of one's own: Save checks it (the reason shows under the field and the entry
// stays open); Cancel answers nothing. `finished` tells every close, with the trimmed text or "".
Popup {
    id: entry
    property string title: ""
    property string note: ""
    property string label: ""
    property string hint: ""
    property string seed: ""
    property var check: text => ""
    signal finished(string text)
    property string answer: ""
    parent: T.Overlay.overlay
    T.Overlay.modal: Rectangle { color: AppTheme.barrier }
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: entry.title
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width * 0.9, AppTheme.messageMaxWidth) : 0
    padding: AppTheme.spacingXl
    background: Rectangle { color: AppTheme.cardColor; radius: AppTheme.radiusLarge }
    onOpened: { field.text = seed; field.error = ""; answer = "" }
    onClosed: finished(answer)

    Column {
        width: entry.availableWidth
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            text: entry.title
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontTitle
            font.weight: Font.DemiBold
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: entry.note
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontCaption
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Text { textFormat: Text.PlainText; text: entry.label; color: AppTheme.textPrimary; font.pixelSize: AppTheme.fontBody }
        FormField {
            id: field
            fieldName: entry.objectName + "Field"
            placeholderText: entry.hint
            inputMethodHints: Qt.ImhUrlCharactersOnly
        }
        Row {
            anchors.right: parent.right
            spacing: AppTheme.spacingSm
            SecondaryButton {
                objectName: entry.objectName + "Cancel"
                flat: true
                text: L10n.cancel
                onClicked: entry.close()
            }
            PrimaryButton {
                objectName: entry.objectName + "Save"
                text: L10n.save
                onClicked: {
                    field.error = entry.check(field.text)
                    if (field.error.length > 0) return
                    entry.answer = field.text.trim()
                    entry.close()
                }
            }
        }
    }
}
