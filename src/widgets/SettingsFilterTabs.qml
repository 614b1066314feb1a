import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// A bar of filter chips. Each item is {label, value, color}; an item without a value stands for
// "all" and is the chosen one while nothing is. A tap reports the chip's value, also when it is
// already chosen. From a content width of SettingsKit.filterWrapWidth the chips wrap onto lines;
// below it they stand in one line that scrolls sideways.
Item {
    id: bar
    property var items: []
    property var selectedValue: undefined
    // Chips are named prefix + index for the automation interface.
    property string chipNamePrefix: "filterTab"
    signal chosen(var value)

    readonly property real contentWidth: width - 2 * AppTheme.spacingLg - 2 * inner
    readonly property bool wraps: contentWidth >= SettingsKit.filterWrapWidth
    readonly property real inner: AppTheme.spacingSm + AppTheme.spacingXxs

    function isSelected(value) {
        const none = v => v === undefined || v === null
        return none(value) ? none(bar.selectedValue) : value === bar.selectedValue
    }

    width: parent ? parent.width : implicitWidth
    implicitHeight: frame.height + AppTheme.spacingMd + AppTheme.spacingSm

    Rectangle {
        id: frame
        x: AppTheme.spacingLg
        y: AppTheme.spacingMd
        width: bar.width - 2 * AppTheme.spacingLg
        height: (bar.wraps ? flow.implicitHeight : line.implicitHeight) + 2 * bar.inner
        radius: AppTheme.radiusExtraLarge
        color: SettingsKit.filterBarFill
        border.color: SettingsKit.filterBarOutline

        Flow {
            id: flow
            objectName: bar.chipNamePrefix + "Wrap"
            visible: bar.wraps
            x: bar.inner
            y: bar.inner
            width: bar.contentWidth
            spacing: AppTheme.spacingSm
            Repeater {
                model: bar.wraps ? bar.items : []
                FilterChip {}
            }
        }
        Flickable {
            id: scroller
            objectName: bar.chipNamePrefix + "Scroll"
            visible: !bar.wraps
            x: bar.inner
            y: bar.inner
            width: bar.contentWidth
            height: line.implicitHeight
            contentWidth: line.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.DragAndOvershootBounds
            clip: true
            // Mirrored, the first chip stands at the far end: start the line there.
            onContentWidthChanged: if (bar.LayoutMirroring.enabled) contentX = Math.max(0, contentWidth - width)
            Row {
                id: line
                spacing: AppTheme.spacingSm
                Repeater {
                    model: bar.wraps ? [] : bar.items
                    FilterChip {}
                }
            }
        }
    }

    component FilterChip: Rectangle {
        id: chip
        required property var modelData
        required property int index
        readonly property bool selected: bar.isSelected(chip.modelData.value)
        readonly property var colours: (AppTheme.dark, SettingsKit.filterChip(chip.modelData.color, chip.selected))
        objectName: bar.chipNamePrefix + chip.index
        implicitWidth: Math.min(chipRow.implicitWidth + 2 * AppTheme.spacingLg, bar.contentWidth)
        implicitHeight: Math.max(42, chipRow.implicitHeight + 2 * (AppTheme.spacingSm + AppTheme.spacingXxs))
        radius: height / 2
        color: chip.colours.fill
        border.color: chip.colours.outline
        Behavior on color { ColorAnimation { duration: 180; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Button
        Accessible.checkable: true
        Accessible.checked: chip.selected
        Accessible.name: chip.modelData.label
        Row {
            id: chipRow
            anchors.centerIn: parent
            spacing: AppTheme.spacingSm + AppTheme.spacingXxs
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: AppTheme.spacingSm
                height: width
                radius: width / 2
                color: chip.colours.dot
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, bar.contentWidth - 2 * AppTheme.spacingLg - AppTheme.spacingXl)
                text: chip.modelData.label
                color: chip.colours.label
                font.pixelSize: AppTheme.fontBody
                font.letterSpacing: 0.1
                font.weight: chip.selected ? Font.Bold : Font.Medium
                elide: Text.ElideRight
            }
        }
        TapHandler { onTapped: bar.chosen(chip.modelData.value) }
    }
}
