import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// About: the product, its version and the legal pages; the licences open from here.
PageScaffold {
    id: page
    objectName: "aboutPage"
    // A settings column's width at most, as the settings it is reached from.
    maxContentWidth: SettingsKit.maxColumnWidth

    AboutController {
        id: about
        objectName: "aboutController"
        context: ViewContext
    }

    PageHeader {
        id: header
        x: (page.width - width) / 2
        width: page.contentWidth
        title: L10n.about
    }

    Flickable {
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: page.width
        contentHeight: body.implicitHeight + AppTheme.spacingXxl
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: body
            x: (page.width - width) / 2
            width: page.contentWidth
            spacing: AppTheme.spacingLg
            topPadding: AppTheme.spacingLg

            Image {
                id: logo
                anchors.horizontalCenter: parent.horizontalCenter
                width: AppTheme.iconHero
                height: width
                source: "../../assets/oo.jpg"
                fillMode: Image.PreserveAspectCrop
                visible: status === Image.Ready
            }
            ShieldIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: logo.status !== Image.Ready
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: "QuorbixNet"
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontHeadline
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                textFormat: Text.PlainText
                objectName: "aboutVersion"
                width: parent.width
                text: L10n.appVersion(about.versionText)
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontSmall
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                textFormat: Text.PlainText
                objectName: "aboutCopyright"
                width: parent.width
                text: L10n.copyright(String(new Date().getFullYear()))
                color: AppTheme.textSecondary
                font.pixelSize: AppTheme.fontSmall
                horizontalAlignment: Text.AlignHCenter
            }
            Repeater {
                model: [{ link: AboutController.Privacy, glyph: "◈", label: L10n.privacyAgreement.trim(), name: "aboutPrivacyRow" },
                        { link: AboutController.Terms, glyph: "⚖", label: L10n.termsOfService, name: "aboutTermsRow" },
                        { link: AboutController.Eula, glyph: "▤", label: L10n.userLicenseAgreement, name: "aboutEulaRow" }]
                SettingsGroup {
                    required property var modelData
                    width: body.width
                    SettingsLinkRow {
                        objectName: modelData.name
                        label: modelData.glyph + "  " + modelData.label
                        onActivated: about.open(modelData.link)
                    }
                }
            }
            SettingsGroup {
                width: body.width
                SettingsLinkRow {
                    objectName: "aboutLicencesRow"
                    label: "</>  " + L10n.openSourceLicenses
                    onActivated: about.openLicences()
                }
            }
        }
    }
}
