import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Sign-in screen, keyed "login".
Rectangle {
    objectName: "login"
    color: AppTheme.backgroundColor

    Component.onCompleted: LoginController.load()

    // The remembered account fills an empty field once it is read; it never replaces what was typed.
    function prefillEmail() {
        if (emailField.text === "" && LoginController.savedEmails.length > 0) emailField.text = LoginController.savedEmails[0]
    }
    Connections {
        target: LoginController
        function onChanged() { prefillEmail() }
    }

    function submit() {
        LoginController.signIn(emailField.text, passwordField.text, rememberBox.checked)
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: 16
        ShieldIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 72
            color: AppTheme.accent
        }
        Text {
            objectName: "loginTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.loginNow
            color: AppTheme.textPrimary
            font.pixelSize: 24
            font.weight: Font.DemiBold
        }
        TextField {
            id: emailField
            objectName: "loginEmail"
            width: parent.width
            placeholderText: L10n.email
            Component.onCompleted: prefillEmail()
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            enabled: !LoginController.busy
            onAccepted: passwordField.forceActiveFocus()
        }
        TextField {
            id: passwordField
            objectName: "loginPassword"
            width: parent.width
            placeholderText: L10n.password
            echoMode: TextInput.Password
            enabled: !LoginController.busy
            onAccepted: submit()
        }
        // Drawn without images: the software renderer keeps image textures past the process's end.
        Row {
            id: rememberBox
            objectName: "loginRemember"
            property bool checked: LoginController.rememberMe
            spacing: 8
            enabled: !LoginController.busy
            Rectangle {
                width: 20
                height: 20
                radius: AppTheme.radiusSmall
                color: rememberBox.checked ? AppTheme.accent : AppTheme.transparent
                border.color: rememberBox.checked ? AppTheme.accent : AppTheme.textSecondary
                Text {
                    anchors.centerIn: parent
                    visible: rememberBox.checked
                    text: "\u2713"
                    color: AppTheme.onAccent
                    font.pixelSize: 14
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: L10n.rememberMeOnThisDevice
                color: AppTheme.textPrimary
            }
            TapHandler {
                onTapped: rememberBox.checked = !rememberBox.checked
            }
        }
        Text {
            objectName: "loginError"
            width: parent.width
            visible: text.length > 0
            text: LoginController.errorMessage
            color: AppTheme.error
            wrapMode: Text.WordWrap
        }
        Button {
            objectName: "loginButton"
            width: parent.width
            text: LoginController.busy ? L10n.loading : L10n.login
            enabled: !LoginController.busy
            onClicked: submit()
        }
        Text {
            objectName: "loginDiagnostics"
            anchors.horizontalCenter: parent.horizontalCenter
            text: L10n.diagnostics
            color: AppTheme.accent
            font.pixelSize: 13
            font.underline: true
            TapHandler {
                onTapped: DiagnosticsDialog.openDialog()
            }
        }
    }
}
