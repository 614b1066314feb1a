import QtQuick
import QuorbixNet

// Sign-in screen, keyed "login": a sign-in tab and a registration tab over one form whose sizes
// follow the room the window gives it. Every rule lives in LoginScreenController; this draws.
PageScaffold {
    id: page
    objectName: "login"
    maxContentWidth: AppTheme.formMaxWidth
    busy: controller.busy
    busyStatus: controller.busyText

    LoginScreenController {
        id: controller
        objectName: "loginController"
        context: ViewContext
    }
    // The page's controller under a name the TV form's own `controller` property does not hide.
    readonly property LoginScreenController screenController: controller
    readonly property var m: controller.metricsFor(page.contentWidth, page.height)
    readonly property bool registering: controller.tab === LoginScreenController.Register

    Component.onCompleted: controller.load()

    Flickable {
        id: scroller
        visible: !controller.tv
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth
        height: parent.height
        contentHeight: card.height + 2 * page.m.pagePadding
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Rectangle {
            id: card
            y: page.m.pagePadding
            width: parent.width
            height: form.implicitHeight + 2 * page.m.contentPadding
            radius: page.m.cardRadius
            color: AppTheme.cardColor
            border.width: 1
            border.color: AppTheme.divider

            Column {
                id: form
                x: page.m.contentPadding
                y: page.m.contentPadding
                width: card.width - 2 * page.m.contentPadding

                // Tab bar.
                Item {
                    width: parent.width
                    height: page.m.tabBarHeight
                    Row {
                        anchors.fill: parent
                        Repeater {
                            model: ListModel {
                                ListElement { name: "loginTab"; tab: 0 }
                                ListElement { name: "registerTab"; tab: 1 }
                            }
                            delegate: Item {
                                id: tabItem
                                required property string name
                                required property int tab
                                objectName: name
                                width: parent.width / 2
                                height: parent.height
                                readonly property bool current: controller.tab === tab
                                Accessible.role: Accessible.PageTab
                                Accessible.name: tabItem.tab === 0 ? L10n.login : L10n.register_
                                Accessible.selectable: true
                                Accessible.selected: current
                                Accessible.onPressAction: controller.selectTab(tabItem.tab === 0 ? LoginScreenController.SignIn : LoginScreenController.Register)
                                Text {
                                    textFormat: Text.PlainText
                                    objectName: tabItem.tab === 0 ? "loginTitle" : "registerTitle"
                                    anchors.centerIn: parent
                                    text: tabItem.tab === 0 ? L10n.login : L10n.register_
                                    color: tabItem.current ? AppTheme.accent : AppTheme.textSecondary
                                    font.pixelSize: page.m.tabLabelSize
                                    font.bold: true
                                }
                                Rectangle {
                                    anchors.bottom: parent.bottom
                                    width: parent.width
                                    height: 2
                                    color: tabItem.current ? AppTheme.accent : AppTheme.transparent
                                }
                                TapHandler {
                                    onTapped: controller.selectTab(tabItem.tab === 0 ? LoginScreenController.SignIn : LoginScreenController.Register)
                                }
                            }
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: AppTheme.divider
                    }
                }
                Item { width: 1; height: page.m.topSpacer }

                // Names (registration).
                Column {
                    visible: page.registering
                    width: parent.width
                    spacing: page.m.fieldGap
                    AuthField {
                        objectName: "registerFirstName"
                        metrics: page.m
                        width: parent.width
                        placeholderText: L10n.firstName
                        text: controller.firstName
                        onEdited: (value) => { if (controller.firstName !== value) controller.firstName = value }
                    }
                    AuthField {
                        objectName: "registerLastName"
                        metrics: page.m
                        width: parent.width
                        placeholderText: L10n.lastName
                        text: controller.lastName
                        onEdited: (value) => { if (controller.lastName !== value) controller.lastName = value }
                    }
                    Item { width: 1; height: 1 }
                }

                // E-mail with the remembered accounts.
                Row {
                    width: parent.width
                    spacing: AppTheme.spacingXs
                    readonly property bool showSaved: !page.registering && controller.savedEmails.length > 0
                    AuthField {
                        id: emailField
                        objectName: "loginEmail"
                        metrics: page.m
                        width: parent.width - (parent.showSaved ? savedButtons.width + parent.spacing : 0)
                        placeholderText: L10n.email
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                        text: controller.email
                        onEdited: (value) => { if (controller.email !== value) controller.email = value }
                        onAccepted: passwordField.forceActiveFocus()
                    }
                    // Its menu and tips need the controls: made only when there is something to pick.
                    OnDemand {
                        id: savedButtons
                        visible: parent.showSaved
                        height: page.m.fieldHeight
                        wanted: parent.showSaved
                        view: Qt.resolvedUrl("SavedAccountButtons.qml")
                        initial: ({controller: controller, metrics: page.m})
                        onLoaded: item.metrics = Qt.binding(() => page.m)
                    }
                }
                Item { width: 1; height: page.m.fieldGap }

                // Password, with the one visibility switch of both password fields.
                Row {
                    width: parent.width
                    spacing: AppTheme.spacingXs
                    AuthField {
                        id: passwordField
                        objectName: "loginPassword"
                        metrics: page.m
                        width: parent.width - eye.width - parent.spacing
                        placeholderText: L10n.password
                        echoMode: controller.passwordVisible ? TextInput.Normal : TextInput.Password
                        text: controller.password
                        onEdited: (value) => { if (controller.password !== value) controller.password = value }
                        onAccepted: controller.submit()
                    }
                    AuthToolButton {
                        id: eye
                        objectName: "loginPasswordVisibility"
                        metrics: page.m
                        eye: true
                        eyeOpen: controller.passwordVisible
                        Accessible.name: controller.passwordVisible ? L10n.hidePassword : L10n.showPassword
                        onClicked: controller.togglePasswordVisible()
                    }
                }

                // Remember-me and the forgotten password (sign-in).
                Column {
                    visible: !page.registering
                    width: parent.width
                    Item { width: 1; height: page.m.smallGap }
                    Flow {
                        id: supportRow
                        width: parent.width
                        spacing: page.m.listGap
                        readonly property bool oneLine: width >= 360
                        Row {
                            id: rememberRow
                            objectName: "loginRemember"
                            width: supportRow.oneLine ? supportRow.width - forgot.width - supportRow.spacing : supportRow.width
                            spacing: page.m.checkboxGap
                            topPadding: page.m.linkVerticalPadding
                            bottomPadding: page.m.linkVerticalPadding
                            property bool checked: controller.rememberCredentials
                            Accessible.role: Accessible.CheckBox
                            Accessible.name: L10n.rememberMeOnThisDevice
                            Accessible.checkable: true
                            Accessible.checked: checked
                            Accessible.onToggleAction: controller.setRememberCredentials(!controller.rememberCredentials)
                            Accessible.onPressAction: controller.setRememberCredentials(!controller.rememberCredentials)
                            Rectangle {
                                width: AppTheme.checkBoxSize * 0.94
                                height: width
                                radius: AppTheme.radiusTiny
                                color: rememberRow.checked ? AppTheme.accent : AppTheme.transparent
                                border.color: rememberRow.checked ? AppTheme.accent : AppTheme.textSecondary
                                Text {
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    visible: rememberRow.checked
                                    text: "\u2713"
                                    color: AppTheme.labelOn(AppTheme.accent)
                                    font.pixelSize: AppTheme.fontSmall
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                anchors.verticalCenter: parent.verticalCenter
                                text: L10n.rememberMeOnThisDevice
                                color: AppTheme.textPrimary
                                font.pixelSize: page.m.linkTextSize
                            }
                            TapHandler { onTapped: controller.setRememberCredentials(!controller.rememberCredentials) }
                        }
                        Text {
                            textFormat: Text.PlainText
                            id: forgot
                            objectName: "loginForgotPassword"
                            width: Math.min(implicitWidth, supportRow.oneLine ? supportRow.width / 2 : supportRow.width)
                            x: supportRow.oneLine ? 0 : supportRow.width - width
                            topPadding: page.m.linkVerticalPadding
                            bottomPadding: page.m.linkVerticalPadding
                            text: L10n.forgotPassword
                            color: AppTheme.accent
                            font.pixelSize: page.m.linkTextSize
                            elide: Text.ElideRight
                            Accessible.role: Accessible.Link
                            Accessible.name: text
                            Accessible.onPressAction: controller.openForgotPassword()
                            TapHandler { onTapped: controller.openForgotPassword() }
                        }
                    }
                    Item { width: 1; height: page.m.gapAfterSupportRow }
                }

                // Confirmation and plans (registration).
                Column {
                    visible: page.registering
                    width: parent.width
                    spacing: page.m.registrationGap
                    Item { width: 1; height: 1 }
                    AuthField {
                        objectName: "registerConfirmPassword"
                        metrics: page.m
                        width: parent.width
                        placeholderText: L10n.confirmPassword
                        echoMode: controller.passwordVisible ? TextInput.Normal : TextInput.Password
                        text: controller.confirmPassword
                        onEdited: (value) => { if (controller.confirmPassword !== value) controller.confirmPassword = value }
                    }
                    // The plans need the controls: made the first time the registration tab shows.
                    OnDemand {
                        width: parent.width
                        wanted: page.registering
                        view: Qt.resolvedUrl("PlanList.qml")
                        initial: ({controller: controller, metrics: page.m})
                        onLoaded: item.metrics = Qt.binding(() => page.m)
                    }
                    Item { width: 1; height: 1 }
                }

                ConsentRow {
                    width: parent.width
                    controller: controller
                    metrics: page.m
                }
                Item { width: 1; height: page.m.gapBeforeSubmit }

                ErrorLine {
                    objectName: "loginError"
                    text: controller.errorMessage
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "loginNotice"
                    width: parent.width
                    visible: text.length > 0
                    text: controller.noticeText
                    color: AppTheme.textSecondary
                    font.pixelSize: page.m.linkTextSize
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "loginExampleOrigins"
                    width: parent.width
                    visible: controller.exampleOrigins
                    text: L10n.exampleOriginsNotice
                    color: AppTheme.warningLabel
                    font.pixelSize: page.m.linkTextSize
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "loginNotRemembered"
                    width: parent.width
                    visible: controller.notRemembered
                    text: L10n.loginAccountNotRemembered
                    color: AppTheme.warningLabel
                    font.pixelSize: page.m.linkTextSize
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Item { width: 1; height: controller.errorMessage.length > 0 || controller.noticeText.length > 0 || controller.exampleOrigins ? page.m.smallGap : 0 }

                TapButton {
                    id: submitButton
                    objectName: "loginButton"
                    width: parent.width
                    height: page.m.submitHeight
                    text: page.registering ? L10n.register_ : L10n.login
                    onClicked: controller.submit()
                    Rectangle {
                        anchors.fill: parent
                        radius: page.m.submitRadius
                        color: AppTheme.accent
                        opacity: submitButton.down ? 0.8 : 1
                        border.width: submitButton.activeFocus ? 2 : 0
                        border.color: AppTheme.labelOn(AppTheme.accent)
                    }
                    Text {
                        textFormat: Text.PlainText
                        anchors.fill: parent
                        text: submitButton.text
                        color: AppTheme.labelOn(AppTheme.accent)
                        font.pixelSize: page.m.submitTextSize
                        font.bold: true
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }

                // Logo and diagnostics (sign-in).
                Column {
                    visible: !page.registering
                    width: parent.width
                    spacing: page.m.smallGap
                    Item { width: 1; height: page.m.gapBeforeLogo - page.m.smallGap }
                    ShieldIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        size: page.m.logoSize
                        color: AppTheme.accent
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "loginDiagnostics"
                        anchors.horizontalCenter: parent.horizontalCenter
                        topPadding: page.m.linkVerticalPadding
                        bottomPadding: page.m.linkVerticalPadding
                        text: L10n.diagnostics
                        color: AppTheme.accent
                        font.pixelSize: page.m.linkTextSize
                        font.underline: true
                        Accessible.role: Accessible.Link
                        Accessible.name: text
                        Accessible.onPressAction: ViewContext.diagnosticsDialog.openDialog()
                        TapHandler { onTapped: ViewContext.diagnosticsDialog.openDialog() }
                    }
                }
                Item { width: 1; height: page.m.bottomSpacer }
            }
        }
    }

    // The TV form and the two dialogs are made of the controls; each is made when first needed,
    // so that a signed-out desktop session never loads them.
    OnDemand {
        anchors.fill: parent
        wanted: controller.tv
        visible: wanted
        view: Qt.resolvedUrl("LoginTvForm.qml")
        initial: ({controller: page.screenController})
    }
    OnDemand {
        anchors.fill: parent
        wanted: controller.consentDialogOpen
        view: Qt.resolvedUrl("ConsentDialog.qml")
        initial: ({controller: controller})
    }
    OnDemand {
        anchors.fill: parent
        wanted: controller.tvTermsOpen
        view: Qt.resolvedUrl("TvTermsDialog.qml")
        initial: ({controller: controller})
    }

    // Home follows a sign-in: it compiles on the loader thread while the request is out.
    property Component homePage: null
    onBusyChanged: if (busy && !homePage) homePage = Qt.createComponent("../home/HomePage.qml", Component.Asynchronous)
}
