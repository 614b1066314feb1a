import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The found update over a half-transparent barrier; renders ViewContext.updateDialog.
Popup {
    id: dialog
    objectName: "updateDialog"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(400, (parent ? parent.width : 400) - 32)
    padding: AppTheme.spacingXxl
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: L10n.updateAvailable
    AccessibleState.description: L10n.updateDialogVersionLine(ViewContext.updateDialog.version)
    focus: true
    closePolicy: Popup.CloseOnEscape
    // Escape is Later; a running download goes on and reports its end in the message line.
    onClosed: if (ViewContext.updateDialog.open) ViewContext.updateDialog.later()
    Component.onCompleted: if (ViewContext.updateDialog.open) open()

    Connections {
        target: ViewContext.updateDialog
        function onChanged() {
            if (ViewContext.updateDialog.open && !dialog.visible) dialog.open()
            else if (!ViewContext.updateDialog.open && dialog.visible) dialog.close()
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

        // Header: a tinted mark beside the title and the new version.
        Row {
            width: parent.width
            spacing: AppTheme.spacingMd
            Rectangle {
                id: mark
                width: 40
                height: 40
                radius: AppTheme.radiusMedium
                color: AppTheme.surfaceVariant
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    // A downwards arrow into a tray.
                    text: "\u2913"
                    color: AppTheme.accent
                    font.pixelSize: AppTheme.fontHeadline
                    font.weight: Font.Bold
                }
            }
            Column {
                width: parent.width - mark.width - AppTheme.spacingMd
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    textFormat: Text.PlainText
                    objectName: "updateDialogTitle"
                    width: parent.width
                    text: L10n.updateAvailable
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "updateDialogVersionLine"
                    width: parent.width
                    text: L10n.updateDialogVersionLine(ViewContext.updateDialog.version)
                    color: AppTheme.mutedText
                    font.pixelSize: AppTheme.fontSmall
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }

        // Current → new.
        Rectangle {
            width: parent.width
            height: versions.implicitHeight + 2 * AppTheme.spacingMd
            radius: AppTheme.radiusMedium
            color: AppTheme.surfaceVariant
            Row {
                id: versions
                anchors.centerIn: parent
                spacing: AppTheme.spacingXl
                Column {
                    Text {
                        textFormat: Text.PlainText
                        text: L10n.updateVersionCurrent
                        color: AppTheme.mutedText
                        font.pixelSize: AppTheme.fontCaption
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "updateDialogCurrentVersion"
                        text: ViewContext.updateDialog.currentVersion
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        font.weight: Font.DemiBold
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    // Points from the current to the new version in either direction of reading.
                    text: ViewContext.rootView.layoutDirection === Qt.RightToLeft ? "\u2190" : "\u2192"
                    color: AppTheme.accent
                    font.pixelSize: AppTheme.fontTitle
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    Text {
                        textFormat: Text.PlainText
                        text: L10n.updateVersionNew
                        color: AppTheme.mutedText
                        font.pixelSize: AppTheme.fontCaption
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "updateDialogNewVersion"
                        text: ViewContext.updateDialog.version
                        color: AppTheme.accent
                        font.pixelSize: AppTheme.fontBody
                        font.weight: Font.Bold
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                }
            }
        }

        // What's new: restricted rich text, three lines at most.
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            visible: ViewContext.updateDialog.releaseNotes.length > 0
            Text {
                textFormat: Text.PlainText
                text: L10n.updateWhatsNew
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontBody
                font.weight: Font.DemiBold
                horizontalAlignment: Text.AlignLeft
                width: parent.width
            }
            Rectangle {
                width: parent.width
                height: notes.implicitHeight + 2 * AppTheme.spacingMd
                radius: AppTheme.radiusSmall
                color: AppTheme.surfaceVariant
                Text {
                    id: notes
                    objectName: "updateDialogNotes"
                    x: AppTheme.spacingMd
                    y: AppTheme.spacingMd
                    width: parent.width - 2 * AppTheme.spacingMd
                    // Release notes after the sanitizer; nothing in them is loaded.
                    text: ViewContext.richTextWithoutLoads(ViewContext.updateDialog.releaseNotes)
                    textFormat: Text.StyledText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    color: AppTheme.textPrimary
                    linkColor: AppTheme.accent
                    font.pixelSize: AppTheme.fontSmall
                    horizontalAlignment: Text.AlignLeft
                    onLinkActivated: (link) => ViewContext.updateDialog.openLink(link)
                    HoverHandler {
                        cursorShape: parent.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }
                }
            }
        }

        // The running download.
        Column {
            objectName: "updateDialogProgress"
            width: parent.width
            spacing: AppTheme.spacingSm
            visible: ViewContext.updateDialog.downloading
            Item {
                width: parent.width
                height: downloadingText.implicitHeight
                Text {
                    textFormat: Text.PlainText
                    id: downloadingText
                    anchors.left: parent.left
                    text: L10n.updateDownloading
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontSmall
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "updateDialogPercent"
                    anchors.right: parent.right
                    text: ViewContext.updateDialog.percentText
                    color: AppTheme.accent
                    font.pixelSize: AppTheme.fontSmall
                    font.weight: Font.DemiBold
                }
            }
            Rectangle {
                width: parent.width
                height: 8
                radius: height / 2
                color: AppTheme.inactiveFill
                Rectangle {
                    objectName: "updateDialogBar"
                    width: parent.width * Math.max(0, Math.min(1, ViewContext.updateDialog.progress))
                    height: parent.height
                    radius: height / 2
                    color: AppTheme.accent
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "updateDialogBytes"
                visible: ViewContext.updateDialog.bytesText.length > 0
                text: ViewContext.updateDialog.bytesText
                color: AppTheme.mutedText
                font.pixelSize: AppTheme.fontCaption
            }
        }

        // Actions, at the end of the row.
        Flow {
            width: parent.width
            spacing: AppTheme.spacingSm
            // Mirrored in right-to-left languages by the inherited layout mirroring.
            layoutDirection: Qt.RightToLeft
            TVFocusedButton {
                objectName: "updateDialogCancel"
                visible: ViewContext.updateDialog.downloading
                text: L10n.updateDialogCancelDownload
                compact: true
                labelColor: AppTheme.error
                onClicked: ViewContext.updateDialog.cancelDownload()
            }
            TVFocusedButton {
                objectName: "updateDialogUpdate"
                visible: !ViewContext.updateDialog.downloading
                text: ViewContext.updateDialog.opensStore ? L10n.updateButtonOpenAppStore : L10n.updateButtonDownloadInstall
                filled: true
                compact: true
                onClicked: ViewContext.updateDialog.update()
            }
            TVFocusedButton {
                objectName: "updateDialogLater"
                visible: !ViewContext.updateDialog.downloading
                text: L10n.updateButtonLater
                compact: true
                onClicked: ViewContext.updateDialog.later()
            }
        }
    }
}
