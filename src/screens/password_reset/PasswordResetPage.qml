import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The password sheet: a forgotten password in three steps, or a change of the signed-in account's
// password. Opened with {mode, email}; closes with true after a successful reset or change.
PageScaffold {
    id: page
    objectName: "passwordReset"
    maxContentWidth: AppTheme.formMaxWidth

    PasswordResetController {
        id: controller
        objectName: "passwordResetController"
        context: ViewContext
    }
    readonly property bool forgot: controller.mode === PasswordResetController.ForgotPassword
    readonly property int step: controller.step
    Component.onCompleted: controller.open(ViewContext.navigator.argument())
    // Escape closes the sheet like its close button.
    Keys.onEscapePressed: controller.close()

    Flickable {
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth
        height: parent.height
        contentHeight: sheet.height + 2 * AppTheme.spacingLg
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Rectangle {
            id: sheet
            y: AppTheme.spacingLg
            width: parent.width
            height: body.implicitHeight + 2 * AppTheme.spacingXl
            radius: AppTheme.radiusExtraLarge
            color: AppTheme.cardColor
            border.width: 1
            border.color: AppTheme.divider

            Column {
                id: body
                x: AppTheme.spacingXl
                y: AppTheme.spacingXl
                width: sheet.width - 2 * AppTheme.spacingXl
                spacing: AppTheme.spacingMd

                // Drag handle and title row.
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: AppTheme.iconLarge * 1.5
                    height: AppTheme.spacingXs
                    radius: height / 2
                    color: AppTheme.divider
                }
                Row {
                    width: parent.width
                    Text {
                        textFormat: Text.PlainText
                        objectName: "resetTitle"
                        width: parent.width - closeButton.width
                        anchors.verticalCenter: parent.verticalCenter
                        text: controller.title
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontHeadline
                        font.bold: true
                        horizontalAlignment: Text.AlignLeft
                        wrapMode: Text.WordWrap
                    }
                    ToolButton {
                        id: closeButton
                        objectName: "resetClose"
                        text: "\u2715"
                        contentItem: ControlLabel { control: closeButton; color: closeButton.visualFocus ? closeButton.palette.highlight : closeButton.palette.buttonText }
                        font.pixelSize: AppTheme.fontTitle
                        onClicked: controller.close()
                    }
                }

                // Step indicator (forgotten password only).
                Row {
                    id: steps
                    visible: page.forgot
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: AppTheme.spacingXs
                    // Three circles and two joins in a row, never wider than the card's content.
                    readonly property real unit: Math.min(AppTheme.controlHeight, (parent.width - 4 * spacing) / 5)
                    readonly property real join: Math.min(AppTheme.iconLarge, (parent.width - 4 * spacing - 3 * unit) / 2)
                    Repeater {
                        model: 3
                        delegate: Row {
                            id: marker
                            required property int index
                            spacing: AppTheme.spacingXs
                            readonly property bool done: index < page.step
                            readonly property bool reached: index <= page.step
                            Rectangle {
                                visible: marker.index > 0
                                anchors.verticalCenter: parent.verticalCenter
                                width: steps.join
                                height: AppTheme.spacingXxs
                                color: AppTheme.accent
                                opacity: marker.reached ? 1 : 0.2
                            }
                            Item {
                                objectName: "resetStep" + (marker.index + 1)
                                width: steps.unit
                                height: width
                                Rectangle {
                                    anchors.fill: parent
                                    radius: width / 2
                                    color: AppTheme.accent
                                    opacity: marker.reached ? 1 : 0.2
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: marker.done ? "\u2713" : String(marker.index + 1)
                                    color: marker.reached ? AppTheme.labelOn(AppTheme.accent) : AppTheme.accent
                                    font.pixelSize: AppTheme.fontBody
                                    font.bold: true
                                }
                            }
                        }
                    }
                }

                // Step 1: the e-mail.
                Column {
                    visible: page.forgot && page.step === PasswordResetController.Email
                    width: parent.width
                    spacing: AppTheme.spacingMd
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: L10n.enterEmailForReset
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontBody
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    FormField {
                        fieldName: "resetEmail"
                        placeholderText: L10n.email
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        enabled: !controller.busy
                        text: controller.email
                        error: controller.emailError
                        onTextChanged: if (controller.email !== text) controller.email = text
                        onAccepted: controller.submitEmail()
                    }
                    PrimaryButton {
                        objectName: "resetSendCode"
                        width: parent.width
                        enabled: !controller.busy
                        text: controller.busy ? "\u2026" : L10n.sendResetLink
                        onClicked: controller.submitEmail()
                    }
                }

                // Step 2: the code.
                Column {
                    visible: page.forgot && page.step === PasswordResetController.Code
                    width: parent.width
                    spacing: AppTheme.spacingMd
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: L10n.resetCodeSent
                        color: AppTheme.textPrimary
                        font.pixelSize: AppTheme.fontBody
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        textFormat: Text.PlainText
                        width: parent.width
                        text: L10n.checkSpamFolder + "\n" + L10n.resetCodeNotReceived
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontSmall
                        font.italic: true
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    Rectangle {
                        objectName: "resetExpiryPanel"
                        visible: controller.expiryShown
                        width: parent.width
                        height: expiryLabel.implicitHeight + 2 * AppTheme.spacingSm
                        radius: AppTheme.radiusSmall
                        readonly property color tone: controller.expiryWarning ? AppTheme.warningAmber : AppTheme.accent
                        color: controller.expiryWarning ? AppTheme.warningWash : AppTheme.surfaceVariant
                        border.color: tone
                        Text {
                            textFormat: Text.PlainText
                            id: expiryLabel
                            objectName: "resetExpiryText"
                            anchors.verticalCenter: parent.verticalCenter
                            x: AppTheme.spacingMd
                            width: parent.width - 2 * AppTheme.spacingMd
                            text: controller.expiryText
                            color: controller.expiryWarning ? AppTheme.warningLabel : AppTheme.textPrimary
                            font.pixelSize: AppTheme.fontBody
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    Flow {
                        id: codeRow
                        width: parent.width
                        spacing: AppTheme.spacingSm
                        readonly property bool stacked: controller.stacksCodeRow(width)
                        FormField {
                            width: codeRow.stacked ? codeRow.width : codeRow.width - resend.width - codeRow.spacing
                            fieldName: "resetCode"
                            placeholderText: L10n.resetCodeLabel
                            inputMethodHints: Qt.ImhDigitsOnly
                            enabled: !controller.busy
                            text: controller.code
                            error: controller.codeError
                            onTextChanged: if (controller.code !== text) controller.code = text
                            onAccepted: controller.submitCode()
                        }
                        SecondaryButton {
                            id: resend
                            objectName: "resetResend"
                            width: codeRow.stacked ? codeRow.width : implicitWidth
                            enabled: controller.resendEnabled
                            labelColor: enabled ? AppTheme.accent : AppTheme.mutedText
                            text: controller.resendLabel
                            onClicked: controller.resendCode()
                        }
                    }
                    PrimaryButton {
                        objectName: "resetNext"
                        width: parent.width
                        text: L10n.next
                        onClicked: controller.submitCode()
                    }
                    SecondaryButton {
                        objectName: "resetBack"
                        anchors.horizontalCenter: parent.horizontalCenter
                        flat: true
                        text: L10n.back
                        onClicked: controller.back()
                    }
                }

                // Step 3, or the change form.
                Column {
                    visible: !page.forgot || page.step === PasswordResetController.NewPassword
                    width: parent.width
                    spacing: AppTheme.spacingMd
                    Text {
                        textFormat: Text.PlainText
                        visible: page.forgot
                        width: parent.width
                        text: L10n.enterNewPassword
                        color: AppTheme.textSecondary
                        font.pixelSize: AppTheme.fontBody
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignLeft
                    }
                    PasswordRow {
                        visible: !page.forgot
                        fieldName: "resetCurrentPassword"
                        label: L10n.currentPassword
                        shown: controller.currentVisible
                        value: controller.currentPassword
                        error: controller.currentPasswordError
                        enabled: !controller.busy
                        onEdited: (value) => { if (controller.currentPassword !== value) controller.currentPassword = value }
                        onToggled: controller.toggleCurrentVisible()
                    }
                    PasswordRow {
                        fieldName: "resetNewPassword"
                        label: L10n.newPassword
                        shown: controller.newVisible
                        value: controller.newPassword
                        error: controller.newPasswordError
                        enabled: !controller.busy
                        onEdited: (value) => { if (controller.newPassword !== value) controller.newPassword = value }
                        onToggled: controller.toggleNewVisible()
                    }
                    PasswordRow {
                        fieldName: "resetConfirmPassword"
                        label: L10n.confirmNewPassword
                        shown: controller.confirmVisible
                        value: controller.confirmPassword
                        error: controller.confirmPasswordError
                        enabled: !controller.busy
                        onEdited: (value) => { if (controller.confirmPassword !== value) controller.confirmPassword = value }
                        onToggled: controller.toggleConfirmVisible()
                        onAccepted: controller.submitPassword()
                    }
                    PrimaryButton {
                        objectName: "resetSubmit"
                        width: parent.width
                        enabled: !controller.busy
                        text: controller.busy ? "\u2026" : page.forgot ? L10n.resetPassword : L10n.changePassword
                        onClicked: controller.submitPassword()
                    }
                    SecondaryButton {
                        visible: page.forgot
                        objectName: "resetBackToCode"
                        anchors.horizontalCenter: parent.horizontalCenter
                        flat: true
                        text: L10n.back
                        onClicked: controller.back()
                    }
                }

                Text {
                    textFormat: Text.PlainText
                    objectName: "resetStatus"
                    width: parent.width
                    visible: text.length > 0
                    text: controller.statusText
                    color: controller.statusKind === PasswordResetController.Error ? AppTheme.error : AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }
}
