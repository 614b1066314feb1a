import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A titled drop-down of options ({value, label}); a locked field takes no input and says why. On a TV
// (`useTvSelector`) the drop-down is the remote-control selector, showing `tvHint` when nothing matches.
SettingsGroup {
    id: field
    property string title: ""
    property string subtitle: ""
    property var options: []
    property int currentIndex: -1
    property bool locked: false
    property string lockLabel: ""
    property bool useTvSelector: false
    property string tvHint: ""
    signal chosen(var value)

    Column {
        x: SettingsKit.padding(AppTheme.spacingLg)
        width: field.width - 2 * x
        spacing: AppTheme.spacingXxs
        topPadding: SettingsKit.padding(AppTheme.spacingMd + 2)
        bottomPadding: SettingsKit.padding(AppTheme.spacingMd + 2)
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: field.title
            color: AppTheme.textPrimary
            font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody + 2)
            font.weight: Font.Medium
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            visible: text.length > 0
            text: field.subtitle
            color: SettingsKit.subtitle
            font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        OverrideLockLabel {
            text: field.locked ? field.lockLabel : ""
        }
        Item { width: 1; height: AppTheme.spacingSm }
        TVDropdownSelector {
            objectName: field.objectName.length > 0 ? field.objectName + "TvSelector" : ""
            visible: field.useTvSelector
            tv: true
            width: parent.width
            enabled: !field.locked
            opacity: field.locked ? SettingsKit.lockedOpacity : 1
            items: field.options
            value: field.currentIndex >= 0 && field.currentIndex < field.options.length ? field.options[field.currentIndex].value : undefined
            label: field.title
            hint: field.tvHint
            onChosen: value => field.chosen(value)
        }
        ThemedComboBox {
            visible: !field.useTvSelector
            objectName: field.objectName.length > 0 ? field.objectName + "Box" : ""
            width: parent.width
            enabled: !field.locked
            opacity: field.locked ? SettingsKit.lockedOpacity : 1
            model: field.options
            textRole: "label"
            currentIndex: field.currentIndex
            textSize: SettingsKit.fontSize(AppTheme.fontBody)
            onActivated: index => {
                const value = field.options[index].value
                currentIndex = Qt.binding(() => field.currentIndex)
                field.chosen(value)
            }
        }
    }
}
