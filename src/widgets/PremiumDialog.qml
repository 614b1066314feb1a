import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The application's styled modal dialog over a half-transparent black barrier; renders the
// dialog service's current request.
Popup {
    id: dialog
    objectName: "premiumDialog"
    parent: T.Overlay.overlay
    // Above the other root dialogs: they ask it for their confirmations.
    z: 1
    anchors.centerIn: parent
    width: Math.min(ViewContext.dialogs.maxWidth, (parent ? parent.width : ViewContext.dialogs.maxWidth) - 48)
    padding: AppTheme.spacingXxl
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Escape or a tap on the barrier closes the dialog without an answer; the next waiting one then opens.
    onClosed: if (ViewContext.dialogs.open) ViewContext.dialogs.dismiss()
    Component.onCompleted: if (ViewContext.dialogs.open) open()

    Connections {
        target: ViewContext.dialogs
        function onChanged() {
            if (ViewContext.dialogs.open && !dialog.visible) dialog.open()
            else if (!ViewContext.dialogs.open && dialog.visible) dialog.close()
        }
    }

    readonly property color kindColor: AppTheme.dialogAccent(ViewContext.dialogs.kind)

    T.Overlay.modal: Rectangle { color: AppTheme.barrier }

    background: Rectangle {
        color: AppTheme.cardColor
        radius: AppTheme.radiusLarge
        border.color: AppTheme.divider
    }

    contentItem: Column {
        spacing: AppTheme.spacingLg

        Rectangle {
            objectName: "premiumDialogBadge"
            width: 48
            height: 48
            radius: width / 2
            color: AppTheme.faintTint(dialog.kindColor)
            anchors.horizontalCenter: parent.horizontalCenter
            Text {
                anchors.centerIn: parent
                text: ViewContext.dialogs.badgeGlyph
                color: dialog.kindColor
                font.pixelSize: AppTheme.fontDisplay
                font.weight: Font.Bold
            }
        }

        Text {
            objectName: "premiumDialogTitle"
            width: parent.width
            text: ViewContext.dialogs.title
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontTitle
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "premiumDialogMessage"
            width: parent.width
            text: ViewContext.dialogs.message
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Row {
            objectName: "premiumDialogActions"
            spacing: AppTheme.spacingMd
            anchors.horizontalCenter: parent.horizontalCenter

            Repeater {
                model: ViewContext.dialogs.actions
                delegate: Button {
                    id: button
                    required property var modelData
                    required property int index
                    readonly property int dialogId: ViewContext.dialogs.dialogId
                    // A primary button is filled with the accent, or the danger red when dangerous.
                    readonly property bool filled: modelData.isPrimary
                    readonly property color fill: modelData.isDangerous ? AppTheme.dangerFill : dialog.kindColor
                    objectName: "premiumDialogAction" + index
                    text: modelData.label
                    onClicked: ViewContext.dialogs.choose(dialogId, index)
                    contentItem: Text {
                        text: parent.text
                        color: button.filled ? AppTheme.labelOn(button.fill) : AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 112
                        implicitHeight: AppTheme.controlHeight
                        radius: AppTheme.radiusMedium
                        color: button.filled ? button.fill : AppTheme.transparent
                        border.color: button.filled ? AppTheme.transparent : AppTheme.divider
                    }
                }
            }
        }
    }
}
