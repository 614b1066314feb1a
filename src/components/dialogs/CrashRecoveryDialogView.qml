import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The crash recovery question over a half-transparent barrier; renders CrashRecoveryDialog.
Popup {
    id: dialog
    objectName: "crashRecoveryDialog"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, (parent ? parent.width : 400) - 32)
    padding: AppTheme.spacingXxl
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: L10n.crashRecoveryTitle
    AccessibleState.description: L10n.crashRecoveryRestoreCost
    focus: true
    closePolicy: Popup.CloseOnEscape
    // Closed without a choice: the record stays for the next start.
    onClosed: if (ViewContext.crashRecoveryDialog.open) ViewContext.crashRecoveryDialog.dismiss()
    Component.onCompleted: if (ViewContext.crashRecoveryDialog.open) open()

    Connections {
        target: ViewContext.crashRecoveryDialog
        function onChanged() {
            if (ViewContext.crashRecoveryDialog.open && !dialog.visible) dialog.open()
            else if (!ViewContext.crashRecoveryDialog.open && dialog.visible) dialog.close()
        }
    }

    T.Overlay.modal: Rectangle { color: AppTheme.barrier }

    background: Rectangle {
        color: AppTheme.cardColor
        radius: AppTheme.radiusLarge
        border.color: AppTheme.divider
    }

    contentItem: Column {
        spacing: AppTheme.spacingLg
        LayoutMirroring.enabled: ViewContext.rootView.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        Row {
            width: parent.width
            spacing: AppTheme.spacingMd
            Rectangle {
                objectName: "crashRecoveryIcon"
                width: 28
                height: 28
                radius: width / 2
                color: AppTheme.warningAmber
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: "!"
                    color: AppTheme.labelOn(AppTheme.warningAmber)
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.Bold
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "crashRecoveryTitle"
                width: parent.width - 40
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.crashRecoveryTitle
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontTitle
                font.weight: Font.Bold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "crashRecoveryMessage"
            width: parent.width
            text: ViewContext.crashRecoveryDialog.inferred ? L10n.crashRecoveryInferredMessage : L10n.crashRecoveryRestoreMessage
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }

        Rectangle {
            objectName: "crashRecoveryFeatures"
            width: parent.width
            height: features.implicitHeight + 24
            radius: AppTheme.radiusMedium
            color: AppTheme.warningWash
            Column {
                id: features
                x: 12
                y: 12
                width: parent.width - 24
                spacing: AppTheme.spacingSm
                Repeater {
                    model: (ViewContext.crashRecoveryDialog.clashApi ? [L10n.clashApi] : [])
                           .concat(ViewContext.crashRecoveryDialog.ipDetection ? [L10n.ipDetectionProxy] : [])
                    delegate: Row {
                        required property string modelData
                        required property int index
                        objectName: "crashRecoveryFeature" + index
                        spacing: AppTheme.spacingSm
                        // A minus sign in a circle.
                        Rectangle {
                            width: 18
                            height: 18
                            radius: width / 2
                            color: AppTheme.transparent
                            border.width: 2
                            border.color: AppTheme.warningLabel
                            anchors.verticalCenter: parent.verticalCenter
                            Rectangle {
                                anchors.centerIn: parent
                                width: 8
                                height: 2
                                color: AppTheme.warningLabel
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: modelData
                            color: AppTheme.warningLabel
                            font.pixelSize: AppTheme.fontBody
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "crashRecoveryQuestion"
            width: parent.width
            text: L10n.crashRecoveryRestoreCost
            color: AppTheme.mutedText
            font.pixelSize: AppTheme.fontSmall
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }

        Item {
            width: parent.width
            height: buttons.height
            Row {
                id: buttons
                anchors.right: parent.right
                spacing: AppTheme.spacingSm
                TVFocusedButton {
                    objectName: "crashRecoveryKeepOff"
                    text: L10n.crashRecoveryKeepOff
                    compact: true
                    onClicked: ViewContext.crashRecoveryDialog.keepOff()
                }
                TVFocusedButton {
                    objectName: "crashRecoveryTurnBackOn"
                    text: L10n.crashRecoveryTurnBackOn
                    filled: true
                    compact: true
                    fillColor: AppTheme.warningAmber
                    onClicked: ViewContext.crashRecoveryDialog.turnBackOn()
                }
            }
        }
    }
}
