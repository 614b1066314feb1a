import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The privacy consent question. Only Allow or Don't Allow answer it; the system back action
// (Escape) counts as a refusal, a tap outside does nothing.
Popup {
    id: dialog
    objectName: "consentDialog"
    property LoginScreenController controller
    readonly property real windowWidth: parent ? parent.width : 0
    readonly property real windowHeight: parent ? parent.height : 0
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: L10n.privacyConsentTitle
    AccessibleState.description: L10n.privacyConsentBody
    closePolicy: Popup.CloseOnEscape
    visible: controller.consentDialogOpen
    width: Math.max(Math.min(windowWidth * 0.95, 800), Math.min(400, windowWidth))
    height: Math.min(Math.max(content.implicitHeight + 2 * AppTheme.spacingXl, windowHeight * 0.65), windowHeight * 0.9)
    x: (windowWidth - width) / 2
    y: (windowHeight - height) / 2
    padding: AppTheme.spacingXl
    onClosed: if (controller.consentDialogOpen) controller.dismissConsent()
    background: Rectangle {
        radius: AppTheme.radiusExtraLarge
        color: AppTheme.cardColor
    }

    Column {
        id: content
        anchors.fill: parent
        spacing: AppTheme.spacingMd
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: AppTheme.iconLarge * 1.6
            height: width
            radius: width / 2
            color: AppTheme.surfaceVariant
            ShieldIcon {
                anchors.centerIn: parent
                size: AppTheme.iconLarge
                color: AppTheme.accent
            }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "consentTitle"
            width: parent.width
            text: L10n.privacyConsentTitle
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontTitle
            font.bold: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Item {
            width: parent.width
            height: Math.max(0, parent.height - y - buttons.height - parent.spacing)
            Flickable {
                id: bodyScroll
                anchors.fill: parent
                contentHeight: body.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Text {
                    textFormat: Text.PlainText
                    id: body
                    width: bodyScroll.width
                    text: L10n.privacyConsentBody
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
            // More below: shown until the reader is within 10 px of the end.
            Rectangle {
                objectName: "consentMoreBelow"
                anchors.bottom: parent.bottom
                width: parent.width
                height: AppTheme.iconLarge
                visible: bodyScroll.contentHeight > bodyScroll.height
                         && bodyScroll.contentY < bodyScroll.contentHeight - bodyScroll.height - 10
                gradient: Gradient {
                    GradientStop { position: 0; color: AppTheme.transparent }
                    GradientStop { position: 1; color: AppTheme.cardColor }
                }
                Text {
                    textFormat: Text.PlainText
                    id: moreHint
                    anchors.centerIn: parent
                    text: "\u2304"
                    color: AppTheme.textSecondary
                    font.pixelSize: AppTheme.fontTitle
                    SequentialAnimation on opacity {
                        objectName: "consentMoreBelowPulse"
                        // Only while it is seen: a running animation keeps the window drawing.
                        running: dialog.opened && moreHint.visible
                        loops: Animation.Infinite
                        // Never fainter than reads against the card.
                        NumberAnimation { from: 0.7; to: 1; duration: 1500; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 1; to: 0.7; duration: 1500; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
        Column {
            id: buttons
            width: parent.width
            spacing: AppTheme.spacingSm
            PrimaryButton {
                objectName: "consentAllow"
                width: parent.width
                text: L10n.privacyConsentAllow
                onClicked: dialog.controller.answerConsent(true)
            }
            TVFocusedButton {
                id: deny
                objectName: "consentDeny"
                width: parent.width
                text: L10n.privacyConsentDeny
                labelColor: AppTheme.error
                onClicked: dialog.controller.answerConsent(false)
                background: Rectangle {
                    radius: AppTheme.radiusMedium
                    color: AppTheme.transparent
                    border.width: 1
                    border.color: AppTheme.error
                }
            }
        }
    }
}
