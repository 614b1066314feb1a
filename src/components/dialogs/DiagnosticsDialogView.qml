import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// The diagnostics document for support: loading, the failure, or the selectable JSON with Copy.
Popup {
    id: dialog
    objectName: "diagnosticsDialog"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(608, (parent ? parent.width : 608) - 32)
    padding: AppTheme.spacingXxl
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: L10n.diagnostics
    AccessibleState.description: ViewContext.diagnosticsDialog.phase === DiagnosticsDialog.Failed ? L10n.unexpectedError(ViewContext.diagnosticsDialog.errorText) : ""
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (ViewContext.diagnosticsDialog.open) ViewContext.diagnosticsDialog.close()
    Component.onCompleted: if (ViewContext.diagnosticsDialog.open) open()

    Connections {
        target: ViewContext.diagnosticsDialog
        function onChanged() {
            if (ViewContext.diagnosticsDialog.open && !dialog.visible) dialog.open()
            else if (!ViewContext.diagnosticsDialog.open && dialog.visible) dialog.close()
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

        Text {
            textFormat: Text.PlainText
            objectName: "diagnosticsTitle"
            width: parent.width
            text: L10n.diagnostics
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontHeadline
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignLeft
        }

        Item {
            objectName: "diagnosticsLoading"
            visible: ViewContext.diagnosticsDialog.phase === DiagnosticsDialog.Loading
            width: parent.width
            height: 100
            CircularProgress {
                anchors.centerIn: parent
            }
        }

        Text {
            textFormat: Text.PlainText
            objectName: "diagnosticsError"
            visible: ViewContext.diagnosticsDialog.phase === DiagnosticsDialog.Failed
            width: parent.width
            text: L10n.unexpectedError(ViewContext.diagnosticsDialog.errorText)
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontBody
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }

        ScrollView {
            id: scroller
            objectName: "diagnosticsScroll"
            visible: ViewContext.diagnosticsDialog.phase === DiagnosticsDialog.Ready
            width: Math.min(parent.width, 560)
            height: Math.min(document.implicitHeight, Math.max(160, (dialog.parent ? dialog.parent.height : 600) - 220))
            clip: true
            // JSON reads left to right in every language.
            LayoutMirroring.enabled: false
            TextEdit {
                id: document
                objectName: "diagnosticsText"
                width: scroller.availableWidth
                text: ViewContext.diagnosticsDialog.text
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: AppTheme.fontCaption
                color: AppTheme.textPrimary
                selectionColor: AppTheme.accent
                selectedTextColor: AppTheme.onAccent
            }
        }

        Item {
            width: parent.width
            height: actions.height
            visible: ViewContext.diagnosticsDialog.phase !== DiagnosticsDialog.Loading
            Row {
                id: actions
                anchors.right: parent.right
                spacing: AppTheme.spacingSm
                TVFocusedButton {
                    objectName: "diagnosticsCopy"
                    visible: ViewContext.diagnosticsDialog.phase === DiagnosticsDialog.Ready
                    text: L10n.copy
                    filled: true
                    compact: true
                    onClicked: ViewContext.diagnosticsDialog.copy()
                }
                TVFocusedButton {
                    objectName: "diagnosticsClose"
                    text: L10n.close
                    compact: true
                    onClicked: ViewContext.diagnosticsDialog.close()
                }
            }
        }
    }
}
