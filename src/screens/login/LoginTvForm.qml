import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The remote-control form, shown only when the device is a TV (never on a Linux desktop): tab
// selector, fields (each typed in its own dialog), consent and submit, all reached with the arrow keys. Registration cannot be
// completed here.
Rectangle {
    id: tvForm
    objectName: "loginTvForm"
    property LoginScreenController controller
    readonly property bool registering: controller.tab === LoginScreenController.Register
    color: AppTheme.backgroundColor

    function follow(move) {
        if (move === LoginScreenController.FocusLoginTab) loginTab.forceActiveFocus()
        else if (move === LoginScreenController.FocusRegisterTab) registerTab.forceActiveFocus()
        else if (move === LoginScreenController.FocusNext) tvForm.nextItemInFocusChain(true).forceActiveFocus()
        else if (move === LoginScreenController.FocusPrevious) submit.nextItemInFocusChain(false).forceActiveFocus()
        return move !== LoginScreenController.None
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * AppTheme.spacingXl, AppTheme.formMaxWidth)
        spacing: AppTheme.spacingMd
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: AppTheme.spacingMd
            Button {
                id: loginTab
                objectName: "tvLoginTab"
                text: L10n.login
                highlighted: !tvForm.registering
                contentItem: ControlLabel { control: loginTab; color: loginTab.checked || loginTab.highlighted ? loginTab.palette.brightText : loginTab.flat && !loginTab.down ? (loginTab.visualFocus ? loginTab.palette.highlight : loginTab.palette.windowText) : loginTab.palette.buttonText }
                focus: !tvForm.registering
                Keys.onPressed: (event) => { event.accepted = tvForm.follow(tvForm.controller.tvKey(LoginScreenController.LoginTab, event.key)) }
            }
            Button {
                id: registerTab
                objectName: "tvRegisterTab"
                text: L10n.register_
                highlighted: tvForm.registering
                contentItem: ControlLabel { control: registerTab; color: registerTab.checked || registerTab.highlighted ? registerTab.palette.brightText : registerTab.flat && !registerTab.down ? (registerTab.visualFocus ? registerTab.palette.highlight : registerTab.palette.windowText) : registerTab.palette.buttonText }
                focus: tvForm.registering
                Keys.onPressed: (event) => { event.accepted = tvForm.follow(tvForm.controller.tvKey(LoginScreenController.RegisterTab, event.key)) }
            }
        }
        TVTextInputField {
            visible: tvForm.registering
            tv: true
            width: parent.width
            followTraversalOrder: true
            label: L10n.firstName
            value: tvForm.controller.firstName
            validator: (text) => tvForm.controller.tvFieldError("firstName", text)
            onEdited: (text) => { tvForm.controller.firstName = text }
        }
        TVTextInputField {
            visible: tvForm.registering
            tv: true
            width: parent.width
            followTraversalOrder: true
            label: L10n.lastName
            value: tvForm.controller.lastName
            validator: (text) => tvForm.controller.tvFieldError("lastName", text)
            onEdited: (text) => { tvForm.controller.lastName = text }
        }
        TVTextInputField {
            objectName: "tvEmail"
            tv: true
            width: parent.width
            followTraversalOrder: true
            label: L10n.email
            value: tvForm.controller.email
            validator: (text) => tvForm.controller.tvFieldError("email", text)
            onEdited: (text) => { tvForm.controller.email = text }
        }
        TVTextInputField {
            objectName: "tvPassword"
            tv: true
            width: parent.width
            followTraversalOrder: true
            label: L10n.password
            value: tvForm.controller.password
            obscureText: true
            validator: (text) => tvForm.controller.tvFieldError("password", text)
            onEdited: (text) => { tvForm.controller.password = text }
        }
        CheckBox {
            id: rememberBox
            visible: !tvForm.registering
            text: L10n.rememberMeOnThisDevice
            contentItem: ControlLabel {
                control: rememberBox
                indicatorGap: rememberBox.indicator ? rememberBox.indicator.width + rememberBox.spacing : 0
                color: rememberBox.palette.windowText
                horizontalAlignment: Text.AlignLeft
            }
            checked: tvForm.controller.rememberCredentials
            onToggled: tvForm.controller.setRememberCredentials(checked)
        }
        TVTextInputField {
            visible: tvForm.registering
            tv: true
            width: parent.width
            followTraversalOrder: true
            label: L10n.confirmPassword
            value: tvForm.controller.confirmPassword
            obscureText: true
            validator: (text) => tvForm.controller.tvFieldError("confirmPassword", text)
            onEdited: (text) => { tvForm.controller.confirmPassword = text }
        }
        // The consent section: the box answers only through the consent dialog; the two links name
        // the addresses in a dialog instead of opening a browser.
        TVFocusWidget {
            id: consentSection
            objectName: "tvConsent"
            tv: true
            anchors.horizontalCenter: parent.horizontalCenter
            width: consentRow.implicitWidth + 2 * AppTheme.spacingSm
            height: consentRow.implicitHeight + 2 * AppTheme.spacingSm
            onSelected: tvForm.controller.requestConsent()
            Row {
                id: consentRow
                x: AppTheme.spacingSm
                y: AppTheme.spacingSm
                spacing: AppTheme.spacingSm
                CheckBox {
                    id: consentBox
                    objectName: "tvConsentBox"
                    contentItem: ControlLabel { control: consentBox; indicatorGap: consentBox.indicator ? consentBox.indicator.width + consentBox.spacing : 0 }
                    focusPolicy: Qt.NoFocus
                    scale: 1.5
                    checked: tvForm.controller.privacyChecked
                    onClicked: {
                        checked = Qt.binding(() => tvForm.controller.privacyChecked)
                        tvForm.controller.requestConsent()
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: L10n.imAgree.trim()
                    color: AppTheme.textPrimary
                    font.pixelSize: AppTheme.fontBody
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: AppTheme.spacingMd
            Repeater {
                model: [
                    { name: "tvViewEula", label: L10n.tvViewEula, terms: LoginScreenController.Eula },
                    { name: "tvViewPrivacy", label: L10n.tvViewPrivacy, terms: LoginScreenController.Privacy }
                ]
                delegate: TVFocusWidget {
                    id: link
                    required property var modelData
                    objectName: modelData.name
                    tv: true
                    width: linkLabel.implicitWidth + 2 * AppTheme.spacingLg
                    height: AppTheme.controlHeight
                    onSelected: tvForm.controller.showTvTerms(modelData.terms)
                    Rectangle {
                        width: link.width
                        height: link.height
                        radius: AppTheme.radiusMedium
                        color: AppTheme.surfaceVariant
                        border.width: 1
                        border.color: AppTheme.divider
                        Text {
                            textFormat: Text.PlainText
                            id: linkLabel
                            anchors.centerIn: parent
                            text: link.modelData.label
                            color: AppTheme.accent
                            font.pixelSize: AppTheme.fontSmall
                            font.underline: true
                        }
                    }
                }
            }
        }
        ErrorLine { text: tvForm.controller.errorMessage }
        Text {
            textFormat: Text.PlainText
            objectName: "tvExampleOrigins"
            width: parent.width
            visible: tvForm.controller.exampleOrigins
            text: L10n.exampleOriginsNotice
            color: AppTheme.warningLabel
            font.pixelSize: AppTheme.fontSmall
            wrapMode: Text.WordWrap
        }
        Button {
            id: submit
            objectName: "tvSubmit"
            width: parent.width
            text: tvForm.registering ? L10n.register_ : L10n.login
            contentItem: ControlLabel { control: submit; color: submit.checked || submit.highlighted ? submit.palette.brightText : submit.flat && !submit.down ? (submit.visualFocus ? submit.palette.highlight : submit.palette.windowText) : submit.palette.buttonText }
            onClicked: tvForm.controller.submitTv()
            Keys.onPressed: (event) => { event.accepted = tvForm.follow(tvForm.controller.tvKey(LoginScreenController.Submit, event.key)) }
        }
    }
}
