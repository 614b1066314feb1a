import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The TV form's terms: the address to open on another device, never a browser here. A tap outside
// or Escape closes it; Close takes the focus as it opens.
Popup {
    id: dialog
    objectName: "tvTermsDialog"
    property LoginScreenController controller
    readonly property real windowWidth: parent ? parent.width : 0
    readonly property real windowHeight: parent ? parent.height : 0
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: dialog.controller.tvTermsTitle
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: controller.tvTermsOpen
    width: windowWidth * 0.8
    height: windowHeight * 0.7
    x: (windowWidth - width) / 2
    y: (windowHeight - height) / 2
    padding: AppTheme.spacingXxl
    onOpened: closeButton.forceActiveFocus()
    onClosed: controller.closeTvTerms()
    background: Rectangle {
        radius: AppTheme.radiusExtraLarge
        color: AppTheme.cardColor
    }

    Column {
        anchors.fill: parent
        spacing: AppTheme.spacingMd
        Text {
            textFormat: Text.PlainText
            id: title
            objectName: "tvTermsTitle"
            width: parent.width
            text: dialog.controller.tvTermsTitle
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontHeadline
            font.bold: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            textFormat: Text.PlainText
            id: address
            objectName: "tvTermsAddress"
            width: parent.width
            text: dialog.controller.tvTermsAddress
            color: AppTheme.textSecondary
            font.pixelSize: AppTheme.fontSmall
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignLeft
        }
        Rectangle {
            width: parent.width
            height: Math.max(0, parent.height - title.height - address.height - closeButton.height - 3 * parent.spacing)
            radius: AppTheme.radiusMedium
            color: AppTheme.surfaceVariant
            Flickable {
                id: bodyScroll
                anchors.fill: parent
                anchors.margins: AppTheme.spacingLg
                contentHeight: body.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Text {
                    textFormat: Text.PlainText
                    id: body
                    objectName: "tvTermsBody"
                    width: bodyScroll.width
                    text: dialog.controller.tvTermsBody
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
        TVFocusWidget {
            id: closeButton
            objectName: "tvTermsClose"
            tv: dialog.controller.tv
            anchors.horizontalCenter: parent.horizontalCenter
            width: closeLabel.implicitWidth + 2 * AppTheme.spacingXxxl
            height: AppTheme.controlHeight
            radius: AppTheme.radiusCircular
            onSelected: dialog.close()
            Rectangle {
                width: closeButton.width
                height: closeButton.height
                radius: AppTheme.radiusCircular
                color: AppTheme.accent
                Text {
                    textFormat: Text.PlainText
                    id: closeLabel
                    anchors.centerIn: parent
                    text: L10n.close
                    color: AppTheme.labelOn(AppTheme.accent)
                    font.pixelSize: AppTheme.fontBody
                    font.bold: true
                }
            }
        }
    }
}
