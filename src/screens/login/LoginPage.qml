import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Sign-in screen, keyed "login".
PageScaffold {
    id: page
    objectName: "login"
    maxContentWidth: AppTheme.formMaxWidth

    LoginController {
        id: controller
        objectName: "loginController"
        context: ViewContext
    }

    Component.onCompleted: controller.load()

    // The remembered account fills an empty field once it is read; it never replaces what was typed.
    function prefillEmail() {
        if (emailField.text === "" && controller.savedEmails.length > 0) emailField.text = controller.savedEmails[0]
    }
    Connections {
        target: controller
        function onChanged() { prefillEmail() }
    }

    function submit() {
        controller.signIn(emailField.text, passwordField.text, rememberBox.checked)
    }

    Column {
        anchors.centerIn: parent
        width: page.contentWidth
        spacing: AppTheme.spacingLg
        ShieldIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: AppTheme.iconHero
            color: AppTheme.accent
        }
        Text {
            objectName: "loginTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.loginNow
            color: AppTheme.textPrimary
            font.pixelSize: AppTheme.fontDisplay
            font.weight: Font.DemiBold
        }
        FormField {
            id: emailField
            fieldName: "loginEmail"
            placeholderText: L10n.email
            Component.onCompleted: prefillEmail()
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            enabled: !controller.busy
            onAccepted: passwordField.input.forceActiveFocus()
        }
        FormField {
            id: passwordField
            fieldName: "loginPassword"
            placeholderText: L10n.password
            echoMode: TextInput.Password
            enabled: !controller.busy
            onAccepted: submit()
        }
        CheckRow {
            id: rememberBox
            objectName: "loginRemember"
            checked: controller.rememberMe
            label: L10n.rememberMeOnThisDevice
            enabled: !controller.busy
        }
        ErrorLine {
            objectName: "loginError"
            text: controller.errorMessage
        }
        PrimaryButton {
            objectName: "loginButton"
            width: parent.width
            text: controller.busy ? L10n.loading : L10n.login
            enabled: !controller.busy
            onClicked: submit()
        }
        Text {
            objectName: "loginDiagnostics"
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.diagnostics
            color: AppTheme.accent
            font.pixelSize: AppTheme.fontSmall
            font.underline: true
            TapHandler {
                onTapped: DiagnosticsDialog.openDialog()
            }
        }
    }
}
