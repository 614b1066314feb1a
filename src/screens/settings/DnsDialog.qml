import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// Chooses the tunnel and direct resolvers. Save checks both and shows each failing field's reason
// under it; only a valid pair closes the dialog (`saved`). Cancel or a tap outside changes nothing.
Popup {
    id: dialog
    signal saved(string dns1, string dns2)
    // A TV screen: remote-control selectors, a narrower dialog and larger type.
    property bool tv: false
    parent: T.Overlay.overlay
    T.Overlay.modal: Rectangle { color: AppTheme.barrier }
    modal: true
    anchors.centerIn: parent
    width: parent ? parent.width * (tv ? 0.6 : 0.8) : 0
    height: Math.min(implicitHeight, parent ? parent.height * 0.9 : implicitHeight)
    padding: AppTheme.spacingXl
    background: Rectangle { color: AppTheme.cardColor; radius: AppTheme.radiusLarge }

    function openWith(dns1, dns2) {
        dns.dns1 = dns1
        dns.dns2 = dns2
        open()
    }

    DnsDialogController {
        id: dns
        objectName: "dnsDialogController"
        context: ViewContext
        onCustomDns2Requested: custom2.open()
    }

    Flickable {
        anchors.fill: parent
        contentHeight: body.implicitHeight
        implicitHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: body
            width: parent.width
            spacing: AppTheme.spacingMd
            Text {
                text: L10n.dnsSettings
                color: AppTheme.textPrimary
                font.pixelSize: AppTheme.fontTitle
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                text: L10n.dnsHelperText
                color: AppTheme.mutedText
                font.pixelSize: AppTheme.fontSmall
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            SettingsInfoPanel { variant: SettingsInfoPanel.Warning; message: L10n.dns1Warning }
            SettingsSelectionField {
                objectName: "dns1Field"
                useTvSelector: dialog.tv
                tvHint: dns.dns1Index === dns.dns1Options.length - 1 && dns.dns1.trim().length > 0 ? L10n.customDns : ""
                title: L10n.dns1
                subtitle: L10n.dns1HelperText
                options: dns.dns1Options
                currentIndex: dns.dns1Index
                locked: dns.dns1Lock.locked
                lockLabel: dns.dns1Lock.caption
                onChosen: value => {
                    if (value === "__custom__") custom1.open()
                    else dns.dns1 = value
                }
            }
            ErrorLine { objectName: "dns1Error"; text: dns.dns1Error }
            Text {
                objectName: "dns1Current"
                width: parent.width
                visible: dns.dns1Index === dns.dns1Options.length - 1
                text: dns.dns1
                color: AppTheme.textSecondary
                font.family: "monospace"
                font.pixelSize: AppTheme.fontCaption
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            SettingsSelectionField {
                objectName: "dns2Field"
                useTvSelector: dialog.tv
                tvHint: dns.dns2Index === dns.dns2Options.length - 1 && dns.dns2.trim().length > 0 ? L10n.customDns2Ipv4Only : ""
                title: L10n.dns2
                subtitle: L10n.dns2HelperText
                options: dns.dns2Options
                currentIndex: dns.dns2Index
                locked: dns.dns2Lock.locked
                lockLabel: dns.dns2Lock.caption
                onChosen: value => {
                    if (value === "__custom_dns2__") dns.requestCustomDns2()
                    else dns.dns2 = value
                }
            }
            ErrorLine { objectName: "dns2Error"; text: dns.dns2Error }
            Text {
                objectName: "dns2Current"
                width: parent.width
                visible: dns.dns2Index === dns.dns2Options.length - 1
                text: dns.dns2
                color: AppTheme.textSecondary
                font.family: "monospace"
                font.pixelSize: AppTheme.fontCaption
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            Flow {
                width: parent.width
                layoutDirection: Qt.RightToLeft
                spacing: AppTheme.spacingSm
                PrimaryButton {
                    objectName: "dnsSaveButton"
                    text: L10n.save
                    onClicked: if (dns.validate()) { dialog.close(); dialog.saved(dns.dns1, dns.dns2) }
                }
                SecondaryButton {
                    objectName: "dnsCancelButton"
                    flat: true
                    text: L10n.cancel
                    onClicked: dialog.close()
                }
            }
        }
    }

    CustomDnsEntry {
        id: custom1
        objectName: "customDns1Dialog"
        title: L10n.customDns
        note: L10n.dns1Warning
        label: L10n.dns1
        hint: "https://1.0.0.1/dns-query"
        seed: dns.dns1
        check: text => dns.customDns1Error(text)
        onAccepted: text => dns.dns1 = text
    }
    CustomDnsEntry {
        id: custom2
        objectName: "customDns2Dialog"
        title: L10n.customDns2Ipv4Only
        note: L10n.dns2HelperTextBootstrap
        label: L10n.dns2
        hint: "114.114.114.114"
        seed: dns.dns2
        check: text => dns.customDns2Error(text)
        onAccepted: text => dns.dns2 = text
    }
}
