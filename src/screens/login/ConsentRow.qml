import QtQuick
import QuorbixNet

// The privacy consent row of both tabs: a check box that changes only through the consent dialog, and
// the two documents it refers to. While unchecked the box glows to draw the eye.
Row {
    id: row
    property LoginScreenController controller
    property var metrics
    spacing: metrics.checkboxGap
    leftPadding: metrics.consentRowPadding
    rightPadding: metrics.consentRowPadding

    Item {
        width: AppTheme.checkBoxSize * row.metrics.consentCheckboxScale
        height: width
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            id: glow
            anchors.centerIn: parent
            width: parent.width + AppTheme.spacingSm
            height: width
            radius: AppTheme.radiusSmall
            color: AppTheme.accent
            visible: !row.controller.privacyChecked
            SequentialAnimation on opacity {
                // A running animation keeps the window drawing: only while someone can see it.
                running: glow.visible && Qt.application.state === Qt.ApplicationActive
                loops: Animation.Infinite
                NumberAnimation { from: 0.05; to: 0.35; duration: 1800; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 0.35; to: 0.05; duration: 1800; easing.type: Easing.InOutQuad }
            }
        }
        Rectangle {
            objectName: "privacyConsentCheckbox"
            anchors.fill: parent
            // The same square box as every other check box of the form.
            radius: AppTheme.radiusTiny
            color: row.controller.privacyChecked ? AppTheme.accent : AppTheme.surface
            border.color: row.controller.privacyChecked ? AppTheme.accent : AppTheme.textSecondary
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                visible: row.controller.privacyChecked
                text: "\u2713"
                color: AppTheme.labelOn(AppTheme.accent)
                font.pixelSize: AppTheme.fontSmall
            }
            // A reader's check box, named by the sentence beside it; checking it asks for the consent.
            Accessible.role: Accessible.CheckBox
            Accessible.name: (L10n.imAgree + " " + L10n.userLicenseAgreement + " " + L10n.privacyAgreement).replace(/\s+/g, " ").trim()
            Accessible.checkable: true
            Accessible.checked: row.controller.privacyChecked
            Accessible.onToggleAction: row.controller.requestConsent()
            Accessible.onPressAction: row.controller.requestConsent()
            TapHandler { onTapped: row.controller.requestConsent() }
        }
    }
    Text {
        id: label
        width: row.width - row.leftPadding - row.rightPadding - AppTheme.checkBoxSize * row.metrics.consentCheckboxScale - row.spacing
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.StyledText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
        color: AppTheme.textPrimary
        linkColor: AppTheme.accent
        font.pixelSize: row.metrics.consentTextSize
        function plain(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/\n/g, " ").trim() }
        text: plain(L10n.imAgree) + " <a href=\"eula\">" + plain(L10n.userLicenseAgreement) + "</a><br/><a href=\"privacy\">"
              + plain(L10n.privacyAgreement) + "</a>"
        onLinkActivated: (link) => link === "eula" ? row.controller.openLicenceAgreement() : row.controller.openPrivacyPolicy()
    }
}
