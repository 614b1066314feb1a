import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A settings switch row. A locked row (forced by the remote configuration) or a busy one takes no
// input and is dimmed; a locked row says why under its subtitle. `toggled(on)` carries the change.
Item {
    id: row
    property string title: ""
    property string subtitle: ""
    property color subtitleColor: AppTheme.textSecondary
    property bool checked: false
    property bool locked: false
    property string lockLabel: ""
    property bool busy: false
    property bool experimental: false
    property real titleSize: SettingsKit.fontSize(AppTheme.fontBody + 1)
    readonly property bool interactive: !locked && !busy
    signal toggled(bool on)

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(texts.implicitHeight, toggle.implicitHeight) + 2 * SettingsKit.padding(AppTheme.spacingMd)
    opacity: interactive ? 1 : SettingsKit.lockedOpacity
    Accessible.role: Accessible.CheckBox
    Accessible.checked: checked
    Accessible.name: locked && lockLabel.length > 0 ? title + L10n.accessibleLabelSeparator + lockLabel : title
    Accessible.description: subtitle
    // The row is the one check box a reader meets (its switch is not announced again).
    Accessible.checkable: true
    AccessibleState.disabled: !interactive || !enabled
    Accessible.onToggleAction: if (row.interactive && row.enabled) row.toggled(!row.checked)
    Accessible.onPressAction: if (row.interactive && row.enabled) row.toggled(!row.checked)

    MouseArea {
        anchors.fill: parent
        enabled: row.interactive
        onClicked: row.toggled(!row.checked)
    }
    Column {
        id: texts
        anchors.left: parent.left
        anchors.leftMargin: SettingsKit.padding(AppTheme.spacingLg)
        anchors.right: toggle.left
        anchors.rightMargin: AppTheme.spacingSm
        anchors.verticalCenter: parent.verticalCenter
        spacing: AppTheme.spacingXs
        Flow {
            width: parent.width
            spacing: AppTheme.spacingSm
            // The title's own width from its metrics: its implicit width moves with the wrapping
            // its width causes, which looped when the column narrowed.
            TextMetrics {
                id: titleMetrics
                text: row.title
                font.pixelSize: row.titleSize
                font.weight: Font.Medium
            }
            Text {
                textFormat: Text.PlainText
                width: Math.min(Math.ceil(titleMetrics.advanceWidth) + 1, parent.width)
                text: row.title
                color: AppTheme.textPrimary
                font.pixelSize: row.titleSize
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            FeatureBadge { visible: row.experimental }
        }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            visible: text.length > 0
            text: row.subtitle
            color: row.subtitleColor
            font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
            lineHeight: 1.35
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        OverrideLockLabel {
            width: parent.width
            text: row.locked ? row.lockLabel : ""
            iconSize: SettingsKit.iconSize(14)
            fontSize: SettingsKit.fontSize(AppTheme.fontCaption)
        }
    }
    AccentSwitch {
        id: toggle
        objectName: row.objectName.length > 0 ? row.objectName + "Switch" : ""
        anchors.right: parent.right
        anchors.rightMargin: SettingsKit.padding(AppTheme.spacingLg)
        anchors.verticalCenter: parent.verticalCenter
        scale: 0.8
        Accessible.ignored: true
        checked: row.checked
        enabled: row.interactive
        onToggled: {
            const wanted = checked
            checked = Qt.binding(() => row.checked)
            row.toggled(wanted)
        }
    }
}
