import QtQuick
import QuorbixNet

// The consent footer: "By using QuorbixNet you agree and comply with" the licence agreement and
// the privacy agreement, both links (blue, with a pointing cursor).
Text {
    id: footer
    objectName: "footerDisplay"
    property string licenceAgreementUrl
    property string privacyPolicyUrl
    signal linkOpened(string address)

    function escaped(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\n/g, "<br>") }
    function link(address, label) {
        return "<a href=\"" + escaped(address) + "\" style=\"color:" + AppTheme.accent + "; text-decoration:none\">"
               + escaped(label.replace(/\n$/, "")) + "</a>"
    }
    textFormat: Text.RichText
    wrapMode: Text.Wrap
    horizontalAlignment: Text.AlignHCenter
    color: AppTheme.textSecondary
    font.pixelSize: AppTheme.fontCaption
    text: escaped(L10n.usingNotice) + link(licenceAgreementUrl, L10n.userLicenseAgreement) + escaped(L10n.and_)
          + link(privacyPolicyUrl, L10n.privacyAgreement)
    onLinkActivated: (address) => footer.linkOpened(address)

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: footer.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
