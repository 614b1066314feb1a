import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// One custom rule-set address: its path (tap copies the whole address), reorder and delete, and
// its action (direct, proxy or block).
Rectangle {
    id: entry
    property var entry: ({})
    property int entryIndex: 0
    property int count: 0
    property bool urlsLocked: false
    // No reordering on a TV; delete is a remote-control tile.
    property bool tv: false
    property bool actionsLocked: false
    property string actionsCaption: ""
    signal copy()
    signal remove()
    signal move(int to)
    signal actionChosen(int action)
    implicitHeight: column.implicitHeight + 2 * AppTheme.spacingSm
    radius: AppTheme.radiusSmall
    color: SettingsKit.groupFill
    border.color: SettingsKit.groupOutline

    Column {
        id: column
        x: AppTheme.spacingMd
        y: AppTheme.spacingSm
        width: entry.width - 2 * x
        spacing: AppTheme.spacingXs
        Row {
            width: parent.width
            spacing: AppTheme.spacingXs
            Text {
                textFormat: Text.PlainText
                width: parent.width - tools.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: entry.entry.title || ""
                color: AppTheme.textPrimary
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontSmall)
                wrapMode: Text.WrapAnywhere
                horizontalAlignment: Text.AlignLeft
                MouseArea { anchors.fill: parent; onClicked: entry.copy() }
            }
            Row {
                id: tools
                visible: !entry.urlsLocked
                SettingsIconButton {
                    objectName: entry.objectName + "_up"
                    visible: !entry.tv
                    text: "↑"
                    enabled: entry.entryIndex > 0
                    ToolTip.text: L10n.customRuleReorderHint
                    onClicked: entry.move(entry.entryIndex - 1)
                }
                SettingsIconButton {
                    objectName: entry.objectName + "_down"
                    visible: !entry.tv
                    text: "↓"
                    enabled: entry.entryIndex < entry.count - 1
                    ToolTip.text: L10n.customRuleReorderHint
                    onClicked: entry.move(entry.entryIndex + 1)
                }
                SettingsIconButton {
                    objectName: entry.objectName + "_delete"
                    visible: !entry.tv
                    text: "✕"
                    glyphColour: SettingsKit.blockColour
                    ToolTip.text: L10n.deleteCustomRuleUrlTooltip
                    onClicked: entry.remove()
                }
                TVTileButton {
                    objectName: entry.objectName + "_tvDelete"
                    visible: entry.tv
                    tv: entry.tv
                    radius: AppTheme.radiusExtraLarge
                    focusColor: SettingsKit.withAlpha(SettingsKit.blockColour, 0.3)
                    labelColor: SettingsKit.blockColour
                    text: "✕"
                    onSelected: entry.remove()
                }
            }
        }
        Row {
            spacing: AppTheme.spacingXs
            enabled: !entry.actionsLocked
            opacity: enabled ? 1 : SettingsKit.lockedOpacity
            Repeater {
                model: [L10n.domainRuleActionDirect, L10n.domainRuleActionProxy, L10n.domainRuleActionBlock]
                SettingsActionChip {
                    required property string modelData
                    required property int index
                    objectName: entry.objectName + "_action" + index
                    text: modelData
                    tint: SettingsKit.actionColour(index)
                    checked: entry.entry.action === index
                    onClicked: entry.actionChosen(index)
                }
            }
        }
        OverrideLockLabel { text: entry.actionsLocked ? entry.actionsCaption : "" }
    }
}
