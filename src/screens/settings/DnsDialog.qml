import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QuorbixNet

// Chooses the tunnel and direct resolvers. Save checks both and shows each failing field's reason
// under it (on a TV also summed up above the buttons); only a valid pair closes the dialog (`saved`).
// Cancel or a tap outside changes nothing.
Popup {
    id: dialog
    signal saved(string dns1, string dns2)
    // A TV screen: remote-control selectors, a narrower dialog and larger type.
    property bool tv: false
    parent: T.Overlay.overlay
    T.Overlay.modal: Rectangle { color: AppTheme.barrier }
    modal: true
    // A reader's dialog: named by its title, described by its message, modal.
    AccessibleState.name: L10n.dnsSettings
    AccessibleState.description: L10n.dnsHelperText
    anchors.centerIn: parent
    width: parent ? parent.width * (tv ? 0.6 : 0.8) : 0
    // Sized by its form, not by whichever child the popup measures first; beyond 90 % it scrolls.
    contentHeight: body.implicitHeight
    height: Math.min(implicitHeight, parent ? parent.height * 0.9 : implicitHeight)
    padding: AppTheme.spacingXl
    background: Rectangle { color: AppTheme.cardColor; radius: AppTheme.radiusLarge }

    function save() {
        if (!dns.validate()) return
        close()
        saved(dns.dns1, dns.dns2)
    }

    function openWith(dns1, dns2) {
        dns.dns1 = dns1
        dns.dns2 = dns2
        open()
    }

    DnsDialogController {
        id: dns
        objectName: "dnsDialogController"
        context: ViewContext
        tv: dialog.tv
        onCustomDns2Requested: dialog.tv ? tvCustom2.openWith(dns.dns2) : custom2.open()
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
                textFormat: Text.PlainText
                width: parent.width
                text: L10n.dnsSettings
                color: AppTheme.textPrimary
                font.pixelSize: dialog.tv ? AppTheme.fontHeadline : AppTheme.fontTitle
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: L10n.dnsHelperText
                color: AppTheme.mutedText
                font.pixelSize: dialog.tv ? AppTheme.fontBody : AppTheme.fontSmall
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            SettingsInfoPanel { variant: SettingsInfoPanel.Warning; message: L10n.dns1Warning; large: dialog.tv }
            SettingsSelectionField {
                objectName: "dns1Field"
                useTvSelector: dialog.tv
                tvHint: dns.dns1TvHint
                title: L10n.dns1
                subtitle: L10n.dns1HelperText
                options: dns.dns1Options
                currentIndex: dns.dns1Index
                locked: dns.dns1Lock.locked
                lockLabel: dns.dns1Lock.caption
                onChosen: value => {
                    if (dns.isCurrentValue(value)) return
                    if (value === "__custom__") {
                        if (dialog.tv) tvCustom1.openWith(dns.dns1)
                        else custom1.open()
                    } else {
                        dns.dns1 = value
                    }
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "dns1Current"
                width: parent.width
                // On a TV the typed address is the field's first option.
                visible: !dialog.tv && dns.dns1Index === dns.dns1Options.length - 1
                text: dns.dns1
                color: AppTheme.textSecondary
                font.family: "monospace"
                font.pixelSize: AppTheme.fontCaption
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            ErrorLine { objectName: "dns1Error"; text: dns.dns1Error }
            SettingsSelectionField {
                objectName: "dns2Field"
                useTvSelector: dialog.tv
                tvHint: dns.dns2TvHint
                title: L10n.dns2
                subtitle: L10n.dns2HelperText
                options: dns.dns2Options
                currentIndex: dns.dns2Index
                locked: dns.dns2Lock.locked
                lockLabel: dns.dns2Lock.caption
                onChosen: value => {
                    if (dns.isCurrentValue(value)) return
                    if (value === "__custom_dns2__") dns.requestCustomDns2()
                    else dns.dns2 = value
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "dns2Current"
                width: parent.width
                // On a TV the typed address is the field's first option.
                visible: !dialog.tv && dns.dns2Index === dns.dns2Options.length - 1
                text: dns.dns2
                color: AppTheme.textSecondary
                font.family: "monospace"
                font.pixelSize: AppTheme.fontCaption
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
            }
            ErrorLine { objectName: "dns2Error"; text: dns.dns2Error }
            Rectangle {
                objectName: "dnsErrorSummary"
                width: parent.width
                visible: dialog.tv && dns.errorSummary.length > 0
                height: visible ? summary.implicitHeight + 2 * AppTheme.spacingMd : 0
                radius: AppTheme.radiusSmall
                color: SettingsKit.withAlpha(AppTheme.error, 0.10)
                border.color: SettingsKit.withAlpha(AppTheme.error, 0.40)
                Column {
                    id: summary
                    x: AppTheme.spacingMd
                    y: AppTheme.spacingMd
                    width: parent.width - 2 * x
                    Repeater {
                        model: dns.errorSummary
                        Text {
                            textFormat: Text.PlainText
                            required property string modelData
                            width: summary.width
                            text: modelData
                            color: AppTheme.error
                            font.pixelSize: AppTheme.fontBody
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                }
            }
            // Remote-control tiles on a TV.
            Row {
                anchors.right: parent.right
                visible: dialog.tv
                spacing: AppTheme.spacingLg
                TVTileButton {
                    objectName: "dnsTvCancel"
                    tv: dialog.tv
                    text: L10n.cancel
                    onSelected: dialog.close()
                }
                TVTileButton {
                    objectName: "dnsTvSave"
                    tv: dialog.tv
                    filled: true
                    text: "✔ " + L10n.save
                    onSelected: dialog.save()
                }
            }
            Flow {
                width: parent.width
                visible: !dialog.tv
                layoutDirection: Qt.RightToLeft
                spacing: AppTheme.spacingSm
                PrimaryButton {
                    objectName: "dnsSaveButton"
                    text: L10n.save
                    onClicked: dialog.save()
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
        onFinished: text => dns.customDns1Closed(text)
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
        onFinished: text => dns.customDns2Closed(text)
    }
    TVTextInputDialog {
        id: tvCustom1
        objectName: "tvCustomDns1Dialog"
        title: L10n.customDns
        description: L10n.dns1Warning
        inputMethodHints: Qt.ImhUrlCharactersOnly
        validator: text => dns.customDns1Error(text)
        onAnswered: text => dns.customDns1Closed(text)
        onDismissed: dns.customDns1Closed("")
    }
    TVTextInputDialog {
        id: tvCustom2
        objectName: "tvCustomDns2Dialog"
        title: L10n.customDns2Ipv4Only
        description: L10n.dns2HelperTextBootstrap
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        validator: text => dns.customDns2Error(text)
        onAnswered: text => dns.customDns2Closed(text)
        onDismissed: dns.customDns2Closed("")
    }
}
