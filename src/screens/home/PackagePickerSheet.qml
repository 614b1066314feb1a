import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The package picker: a sheet from the bottom with one row per package; a selectable row's tap
// switches to that package. Its controller (the home screen's or the settings package card's)
// offers `picker`, `pickerOpen`, `choosePackage(row)` and `closePicker()`.
Popup {
    id: sheet
    required property QtObject controller
    parent: T.Overlay.overlay
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: L10n.packageSelection
    // Escape closes the sheet as a tap outside it does; the sheet takes the keyboard while open.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: sheet.controller.pickerOpen
    onClosed: sheet.controller.closePicker()
    width: parent ? Math.min(parent.width, 560) : 0
    height: parent ? parent.height * 0.7 : 0
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    padding: 0
    background: Rectangle {
        color: AppTheme.cardColor
        radius: AppTheme.radiusExtraLarge
        // Only the top corners are rounded: the lower half is squared off.
        Rectangle {
            width: parent.width
            height: parent.radius
            anchors.bottom: parent.bottom
            color: parent.color
        }
    }

    contentItem: Column {
        objectName: "packagePicker"
        spacing: AppTheme.spacingSm
        topPadding: AppTheme.spacingSm
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 4
            radius: height / 2
            color: AppTheme.divider
        }
        Text {
            textFormat: Text.PlainText
            x: AppTheme.spacingXl
            width: parent.width - 2 * AppTheme.spacingXl
            text: L10n.packageSelection
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontTitle
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignLeft
        }
        Rectangle {
            width: parent.width
            height: 1
            color: AppTheme.divider
        }
        ListView {
            id: list
            x: AppTheme.spacingLg
            width: parent.width - 2 * AppTheme.spacingLg
            height: sheet.height - y - AppTheme.spacingLg
            clip: true
            spacing: AppTheme.spacingXs
            model: sheet.controller.picker
            delegate: Rectangle {
                id: pickRow
                required property int index
                required property string name
                required property bool current
                required property bool selectable
                required property bool noDataLeft
                required property string detail
                required property string expiry
                objectName: "pick:" + pickRow.name
                width: list.width
                height: pickColumn.implicitHeight + 2 * AppTheme.spacingMd
                radius: AppTheme.radiusMedium
                opacity: pickRow.selectable || pickRow.current ? 1 : 0.5
                color: pickRow.current ? AppTheme.faintTint(AppTheme.accent) : AppTheme.transparent
                border.color: pickRow.current ? AppTheme.accent : AppTheme.divider

                Text {
                    textFormat: Text.PlainText
                    id: leading
                    x: AppTheme.spacingMd
                    anchors.verticalCenter: parent.verticalCenter
                    text: pickRow.current ? "\u2713" : pickRow.noDataLeft ? "\u2298" : "\u21C4"
                    color: pickRow.current ? AppTheme.accent : pickRow.noDataLeft ? AppTheme.usageCritical : AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontTitle
                }
                Column {
                    id: pickColumn
                    anchors.left: leading.right
                    anchors.leftMargin: AppTheme.spacingMd
                    anchors.right: useText.left
                    anchors.rightMargin: AppTheme.spacingSm
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: AppTheme.spacingXxs
                    // A long name wraps (never cut); the "current" chip follows it, on the next line
                    // when the name fills this one.
                    Flow {
                        width: parent.width
                        spacing: AppTheme.spacingSm
                        Text {
                            textFormat: Text.PlainText
                            objectName: "pickName"
                            width: Math.min(implicitWidth, parent.width)
                            text: pickRow.name
                            color: AppTheme.textPrimary
                            font.pixelSize: AppTheme.fontBody
                            font.weight: Font.DemiBold
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                            horizontalAlignment: Text.AlignLeft
                        }
                        Rectangle {
                            visible: pickRow.current
                            width: chipText.implicitWidth + 2 * AppTheme.spacingSm
                            height: chipText.implicitHeight + AppTheme.spacingXxs
                            radius: height / 2
                            // Filled: the row under it is already washed with the accent.
                            color: AppTheme.accent
                            Text {
                                textFormat: Text.PlainText
                                id: chipText
                                anchors.centerIn: parent
                                text: L10n.packageCurrent
                                color: AppTheme.labelOn(AppTheme.accent)
                                font.pixelSize: AppTheme.fontCaption
                            }
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: pickRow.detail
                        color: pickRow.noDataLeft ? AppTheme.usageCritical : AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontSmall
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        textFormat: Text.PlainText
                        visible: pickRow.expiry !== ""
                        width: parent.width
                        text: pickRow.expiry
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontCaption
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    id: useText
                    anchors.right: parent.right
                    anchors.rightMargin: AppTheme.spacingMd
                    anchors.verticalCenter: parent.verticalCenter
                    visible: pickRow.selectable
                    width: pickRow.selectable ? implicitWidth : 0
                    text: L10n.useThisPackage
                    color: AppTheme.accent
                    font.pixelSize: AppTheme.fontSmall
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: pickRow.selectable
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: sheet.controller.choosePackage(pickRow.index)
                }
            }
        }
    }
}
