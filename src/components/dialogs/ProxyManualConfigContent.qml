import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The manual proxy configuration in the styled dialog: the explanation, the address to enter
// (selectable, monospace, with Copy) and the tip.
Column {
    id: proxyContent
    // The dialog hands its content the request's values (kept while it fades out).
    property var values: ({})
    spacing: AppTheme.spacingMd
    Text {
        textFormat: Text.PlainText
        width: parent.width
        text: proxyContent.values.explanation || ""
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontBody
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    Rectangle {
        width: parent.width
        height: addressColumn.implicitHeight + 2 * AppTheme.spacingMd
        radius: AppTheme.radiusMedium
        color: AppTheme.faintTint(AppTheme.accent)
        Column {
            id: addressColumn
            x: AppTheme.spacingMd
            y: AppTheme.spacingMd
            width: parent.width - 2 * AppTheme.spacingMd
            spacing: AppTheme.spacingXs
            Text {
                textFormat: Text.PlainText
                text: proxyContent.values.label || ""
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontCaption
            }
            Row {
                width: parent.width
                spacing: AppTheme.spacingSm
                TextEdit {
                    objectName: "proxyAddressText"
                    width: parent.width - copyButton.width - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    readOnly: true
                    selectByMouse: true
                    text: proxyContent.values.address || ""
                    color: AppTheme.textPrimary
                    selectionColor: AppTheme.accent
                    selectedTextColor: AppTheme.labelOn(AppTheme.accent)
                    font.family: "monospace"
                    font.pixelSize: AppTheme.fontTitle
                    font.weight: Font.Bold
                }
                Button {
                    id: copyButton
                    objectName: "proxyAddressCopy"
                    text: proxyContent.values.copy || ""
                    onClicked: ViewContext.dialogs.copyText(proxyContent.values.address || "")
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: copyButton.text
                        color: AppTheme.labelOn(AppTheme.accent)
                        font.pixelSize: AppTheme.fontBody
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 88
                        implicitHeight: AppTheme.controlHeight
                        radius: AppTheme.radiusMedium
                        color: AppTheme.accent
                    }
                }
            }
        }
    }
    Rectangle {
        width: parent.width
        height: tipText.implicitHeight + 2 * AppTheme.spacingMd
        radius: AppTheme.radiusMedium
        color: AppTheme.warningWash
        Text {
            textFormat: Text.PlainText
            id: tipText
            x: AppTheme.spacingMd
            y: AppTheme.spacingMd
            width: parent.width - 2 * AppTheme.spacingMd
            text: proxyContent.values.tip || ""
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontCaption
            wrapMode: Text.Wrap
        }
    }
}
