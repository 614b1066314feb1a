import QtQuick
import QuorbixNet

// The packages: traffic used of total, usage bar, expiry and reset day per package. With several
// packages a row opens the picker; a lone package running low opens its usage warning.
Card {
    id: section
    required property HomeController controller
    objectName: "packageSection"
    visible: section.controller.packageSlotShown
    spacing: AppTheme.spacingMd

    Text {
        textFormat: Text.PlainText
        Accessible.role: Accessible.Heading
        Accessible.name: text
        text: L10n.dataUsage
        color: AppTheme.textPrimary
        font.pixelSize: AppTheme.fontTitle
        font.weight: Font.DemiBold
    }
    // Signed in, figures not there yet.
    Row {
        objectName: "packageLoading"
        visible: !section.controller.packagesShown
        spacing: AppTheme.spacingSm
        CircularProgress {
            width: AppTheme.fontTitle
            height: AppTheme.fontTitle
        }
        Text {
            textFormat: Text.PlainText
            text: L10n.loading
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
        }
    }
    Repeater {
        model: section.controller.packagesShown ? section.controller.usage : null
        delegate: Rectangle {
            id: usageRow
            required property int index
            required property string name
            required property string reading
            required property real share
            required property int level
            required property string sizes
            required property string expiry
            required property string reset
            required property bool selected
            // The row's whole reading, for automation and screen readers.
            property string text: usageRow.reading
            objectName: "usage:" + usageRow.name
            readonly property bool acts: usageRow.several || usageRow.level !== PackageUsageModel.Normal
            // One node for a reader: the whole reading; a button where a tap does something.
            Accessible.role: acts ? Accessible.Button : Accessible.StaticText
            Accessible.name: usageRow.reading
            Accessible.selectable: usageRow.several
            Accessible.selected: usageRow.several && usageRow.selected
            Accessible.onPressAction: if (acts) section.controller.tapUsageRow(usageRow.index)
            width: parent.width
            height: rowColumn.implicitHeight + 2 * AppTheme.spacingSm
            radius: AppTheme.radiusMedium
            readonly property bool several: section.controller.packagePickable
            readonly property color levelColour: usageRow.level === PackageUsageModel.Critical ? AppTheme.usageCritical
                                               : usageRow.level === PackageUsageModel.Warning ? AppTheme.usageWarning
                                               : AppTheme.usageNormal
            readonly property bool highlighted: usageRow.level !== PackageUsageModel.Normal || usageRow.selected
            color: usageRow.level !== PackageUsageModel.Normal ? AppTheme.faintTint(usageRow.levelColour)
                 : usageRow.several && usageRow.selected ? AppTheme.faintTint(AppTheme.accent) : AppTheme.transparent
            border.color: usageRow.level !== PackageUsageModel.Normal ? usageRow.levelColour
                        : usageRow.several && usageRow.selected ? AppTheme.accent
                        : usageRow.several ? AppTheme.divider : AppTheme.transparent

            MouseArea {
                anchors.fill: parent
                enabled: usageRow.several || usageRow.level !== PackageUsageModel.Normal
                cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: section.controller.tapUsageRow(usageRow.index)
            }
            Column {
                id: rowColumn
                x: AppTheme.spacingSm
                y: AppTheme.spacingSm
                width: parent.width - 2 * AppTheme.spacingSm
                spacing: AppTheme.spacingXs
                Item {
                    width: parent.width
                    height: nameText.implicitHeight
                    Text {
                        textFormat: Text.PlainText
                        id: levelIcon
                        visible: usageRow.level !== PackageUsageModel.Normal
                        anchors.left: parent.left
                        text: usageRow.level === PackageUsageModel.Critical ? "\u26A0" : "\u24D8"
                        color: usageRow.levelColour
                        font.pixelSize: AppTheme.fontBody
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: nameText
                        anchors.left: levelIcon.visible ? levelIcon.right : parent.left
                        anchors.leftMargin: levelIcon.visible ? AppTheme.spacingXs : 0
                        width: parent.width - sizesText.implicitWidth - chevron.width - AppTheme.spacingMd
                               - (levelIcon.visible ? levelIcon.implicitWidth + AppTheme.spacingXs : 0)
                        elide: Text.ElideRight
                        text: usageRow.name
                        color: usageRow.selected ? AppTheme.primary : AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: sizesText
                        anchors.right: chevron.left
                        anchors.rightMargin: chevron.visible ? AppTheme.spacingXs : 0
                        text: usageRow.sizes
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontSmall
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: chevron
                        objectName: "usageChevron"
                        visible: usageRow.several
                        width: usageRow.several ? implicitWidth : 0
                        anchors.right: parent.right
                        text: "\u203A"  // mirrored by the text itself in right-to-left
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontTitle
                    }
                }
                Rectangle {
                    width: parent.width
                    height: 8
                    radius: height / 2
                    color: AppTheme.divider
                    Rectangle {
                        anchors.left: parent.left
                        width: parent.width * usageRow.share
                        height: parent.height
                        radius: height / 2
                        color: usageRow.levelColour
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    visible: usageRow.expiry !== ""
                    width: parent.width
                    text: usageRow.expiry
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontCaption
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    textFormat: Text.PlainText
                    visible: usageRow.reset !== ""
                    width: parent.width
                    text: "\u21BB " + usageRow.reset
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontCaption
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }
}
