import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The advanced card: every change is stored at once (this card's own keys only).
SettingsCard {
    id: card
    property SettingsController screen
    // The remote-control form of the text fields, with larger type.
    readonly property bool tv: screen ? screen.tv : false
    objectName: "advancedCard"
    padding: SettingsKit.padding(AppTheme.spacingLg)

    AdvancedCardController {
        id: advanced
        objectName: "advancedCardController"
        screen: card.screen
        onDnsDialogRequested: (dns1, dns2) => dnsDialog.openWith(dns1, dns2)
    }

    component CardSwitch: SettingsToggleRow {
        required property string key
        readonly property var lockState: (advanced.revision, advanced.lock(key))
        objectName: key + "Row"
        checked: (advanced.revision, advanced.value(key))
        locked: lockState.locked
        lockLabel: lockState.caption
        onToggled: on => advanced.setSwitch(key, on)
    }
    component Section: SettingsSectionHeader {
        required property string key
        objectName: key + "Header"
        expanded: (advanced.revision, advanced.value(key))
        onClicked: advanced.toggleSection(key)
    }
    component Description: Text {
        textFormat: Text.PlainText
        width: parent ? parent.width : 0
        color: AppTheme.textSecondary
        font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    // A radio group of option tiles ({value, title, description}) over one stored text.
    component Choice: Column {
        id: choice
        required property string key
        property var options: []
        property var disabledValues: []
        readonly property var lockState: (advanced.revision, advanced.lock(key))
        signal picked(string value)
        width: parent ? parent.width : 0
        spacing: AppTheme.spacingSm
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            enabled: !choice.lockState.locked
            opacity: enabled ? 1 : SettingsKit.lockedOpacity
            Repeater {
                model: choice.options
                SettingsOptionTile {
                    required property var modelData
                    objectName: choice.key + "_" + modelData.value
                    title: advanced.optionTitle(modelData.title)
                    description: modelData.description
                    selected: (advanced.revision, advanced.text(choice.key)) === modelData.value
                    enabled: choice.disabledValues.indexOf(modelData.value) < 0
                    onPicked: choice.picked(modelData.value)
                }
            }
        }
        OverrideLockLabel { text: choice.lockState.locked ? choice.lockState.caption : "" }
    }

    SettingsCardHeader { title: L10n.advancedSettings; glyph: "⚙"; glyphColor: AppTheme.textSecondary }

    // DNS
    Section { key: "dnsSectionExpanded"; title: L10n.dnsSettings; glyph: "◈" }
    AnimatedExpandableSection {
        expanded: (advanced.revision, advanced.value("dnsSectionExpanded"))
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            SettingsGroup {
                Repeater {
                    model: [{ key: "dns1", label: L10n.dns1 }, { key: "dns2", label: L10n.dns2 }]
                    Item {
                        required property var modelData
                        objectName: modelData.key + "Row"
                        width: parent.width
                        height: dnsTexts.implicitHeight + 2 * AppTheme.spacingMd
                        MouseArea { anchors.fill: parent; onClicked: advanced.copyText(advanced.text(modelData.key)) }
                        Column {
                            id: dnsTexts
                            x: AppTheme.spacingLg
                            width: parent.width - 2 * x
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                textFormat: Text.PlainText
                                text: modelData.label
                                color: AppTheme.textSecondary
                                font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                            }
                            Text {
                                textFormat: Text.PlainText
                                objectName: modelData.key + "Value"
                                width: parent.width
                                text: (advanced.revision, advanced.text(modelData.key))
                                elide: Text.ElideRight
                                color: AppTheme.textPrimary
                                font.family: "monospace"
                                font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
                                horizontalAlignment: Text.AlignLeft
                            }
                        }
                    }
                }
            }
            SecondaryButton {
                objectName: "editDnsButton"
                width: parent.width
                text: "✎ " + L10n.editDns
                onClicked: advanced.editDns()
            }
        }
    }

    // FakeIP
    Section {
        key: "fakeIpSectionExpanded"
        title: L10n.fakeIp
        glyph: "⇄"
        glyphColor: (advanced.revision, advanced.value("enableFakeIp")) ? (AppTheme.dark ? SettingsKit.onColour : AppTheme.earningText) : AppTheme.accent
    }
    AnimatedExpandableSection {
        expanded: (advanced.revision, advanced.value("fakeIpSectionExpanded"))
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            Description { text: L10n.enableFakeIpDescription }
            SettingsGroup { CardSwitch { key: "enableFakeIp"; title: L10n.fakeIp } }
            Column {
                width: parent.width
                visible: !(advanced.revision, advanced.value("enableFakeIp"))
                spacing: AppTheme.spacingXs
                SettingsGroup {
                    opacity: advanced.fakeIpEffective ? SettingsKit.inertOpacity : 1
                    CardSwitch {
                        key: "preventDnsLeak"
                        title: L10n.preventDnsLeak
                        subtitle: advanced.directPriority ? L10n.preventDnsLeakDescription + "\n" + L10n.preventDnsLeakDirectPriorityScope
                                                          : L10n.preventDnsLeakDescription
                    }
                }
                SettingsNoteLine { inert: true; text: advanced.fakeIpEffective ? L10n.inactiveWhileFakeIpOn : "" }
            }
        }
    }

    // Leak prevention
    Section {
        key: "leakPreventionSectionExpanded"
        title: L10n.leakPrevention
        glyph: "⊘"
        glyphColor: (advanced.revision, advanced.value("blockDnsLeakProtocols") || advanced.value("blockStun")) ? (AppTheme.dark ? SettingsKit.onColour : AppTheme.earningText) : AppTheme.accent
    }
    AnimatedExpandableSection {
        expanded: (advanced.revision, advanced.value("leakPreventionSectionExpanded"))
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            Description { text: L10n.leakPreventionDescription }
            SettingsGroup {
                CardSwitch { key: "blockDnsLeakProtocols"; title: L10n.blockDnsLeakProtocols; subtitle: L10n.blockDnsLeakProtocolsDescription }
                Column {
                    width: parent.width
                    visible: (advanced.revision, advanced.value("blockDnsLeakProtocols"))
                    Text {
                        textFormat: Text.PlainText
                        objectName: "protocolOverridesToggle"
                        x: AppTheme.spacingLg
                        text: ((advanced.revision, advanced.value("blockDnsLeakExpanded")) ? "⌄ " : "› ") + L10n.protocolOverrides
                        color: AppTheme.textSecondary
                        font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
                        MouseArea { anchors.fill: parent; onClicked: advanced.setSwitch("blockDnsLeakExpanded", !advanced.value("blockDnsLeakExpanded")) }
                    }
                    Column {
                        width: parent.width
                        visible: (advanced.revision, advanced.value("blockDnsLeakExpanded"))
                        CardSwitch { key: "blockDot"; title: L10n.blockDot; subtitle: L10n.blockDotDescription; titleSize: SettingsKit.fontSize(AppTheme.fontBody) }
                        CardSwitch {
                            key: "blockQuic"
                            title: L10n.blockQuic
                            titleSize: SettingsKit.fontSize(AppTheme.fontBody)
                            subtitle: advanced.directPriority ? L10n.blockQuicDescription + "\n" + L10n.blockQuicDirectPriorityScope : L10n.blockQuicDescription
                        }
                    }
                }
                SettingsDivider {}
                CardSwitch { key: "blockStun"; title: L10n.blockStun; subtitle: L10n.blockStunDescription }
            }
        }
    }

    // Hysteria2
    Section { key: "hy2SectionExpanded"; title: L10n.hy2SpeedOptimization; glyph: "⚡" }
    AnimatedExpandableSection {
        expanded: (advanced.revision, advanced.value("hy2SectionExpanded"))
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            Choice {
                key: "hy2SpeedMode"
                options: [
                    { value: "off", title: L10n.hy2SpeedOff, description: L10n.hy2SpeedOffDescription },
                    { value: "server_default", title: L10n.hy2SpeedServerDefault, description: L10n.hy2SpeedServerDefaultDescription },
                    { value: "custom", title: L10n.hy2SpeedCustom, description: L10n.hy2SpeedCustomDescription }
                ]
                onPicked: value => advanced.chooseHy2SpeedMode(value)
            }
            Column {
                width: parent.width
                spacing: AppTheme.spacingSm
                visible: (advanced.revision, advanced.text("hy2SpeedMode")) === "custom"
                readonly property var lockState: (advanced.revision, advanced.lock("hy2CustomSpeedMbps"))
                id: speedBlock
                Text { textFormat: Text.PlainText; width: parent.width; horizontalAlignment: Text.AlignLeft; text: L10n.hy2CustomSpeedLabel; color: AppTheme.textPrimary; font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody); visible: !card.tv }
                // On a TV the remote-control field; its dialog refuses a failing text.
                TVTextInputField {
                    objectName: "customSpeedTvField"
                    visible: card.tv
                    tv: true
                    width: parent.width
                    enabled: !speedBlock.lockState.locked
                    label: L10n.hy2CustomSpeedLabel
                    value: (advanced.revision, advanced.text("hy2CustomSpeedMbps"))
                    hint: L10n.hy2CustomSpeedHint
                    helperText: L10n.hy2SpeedWarning
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: text => advanced.customSpeedError(text)
                    onEdited: value => speedField.error = advanced.commitCustomSpeed(value)
                }
                FormField {
                    id: speedField
                    fieldName: "customSpeedField"
                    visible: !card.tv
                    enabled: !speedBlock.lockState.locked
                    placeholderText: L10n.hy2CustomSpeedHint
                    inputMethodHints: Qt.ImhDigitsOnly
                    Component.onCompleted: text = advanced.text("hy2CustomSpeedMbps")
                    Connections {
                        target: speedField.input
                        function onTextEdited() { speedField.error = advanced.customSpeedError(speedField.text) }
                        function onEditingFinished() { speedField.error = advanced.commitCustomSpeed(speedField.text) }
                    }
                    Connections {
                        target: advanced
                        // A stored value that changed elsewhere replaces the text unless it is being edited.
                        function onChanged() {
                            if (!speedField.input.activeFocus && speedField.error.length === 0) speedField.text = advanced.text("hy2CustomSpeedMbps")
                        }
                    }
                }
                OverrideLockLabel { text: speedBlock.lockState.locked ? speedBlock.lockState.caption : "" }
                SettingsInfoPanel { variant: SettingsInfoPanel.Warning; message: L10n.hy2SpeedWarning; large: card.tv }
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: L10n.hysteriaHopInterval
                color: AppTheme.textPrimary
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody + 2)
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Description {
                objectName: "hopIntervalDescription"
                text: L10n.hysteriaHopIntervalDescription
                font.pixelSize: SettingsKit.fontSize(card.tv ? AppTheme.fontTitle : AppTheme.fontBody)
            }
            Column {
                id: hopBlock
                width: parent.width
                spacing: AppTheme.spacingSm
                readonly property var lockState: (advanced.revision, advanced.lock("hopInterval"))
                Text { textFormat: Text.PlainText; width: parent.width; horizontalAlignment: Text.AlignLeft; text: L10n.hopIntervalLabel; color: AppTheme.textPrimary; font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody); visible: !card.tv }
                TVTextInputField {
                    objectName: "hopIntervalTvField"
                    visible: card.tv
                    tv: true
                    width: parent.width
                    enabled: !hopBlock.lockState.locked
                    label: L10n.hopIntervalLabel
                    value: (advanced.revision, advanced.text("hopInterval"))
                    hint: L10n.hysteriaHopIntervalHint
                    helperText: L10n.hysteriaHopIntervalInfo
                    validator: text => advanced.hopIntervalError(text)
                    onEdited: value => hopField.error = advanced.commitHopInterval(value)
                }
                FormField {
                    id: hopField
                    fieldName: "hopIntervalField"
                    visible: !card.tv
                    enabled: !hopBlock.lockState.locked
                    placeholderText: L10n.hysteriaHopIntervalHint
                    Component.onCompleted: text = advanced.text("hopInterval")
                    Connections {
                        target: hopField.input
                        function onTextEdited() { hopField.error = advanced.hopIntervalError(hopField.text) }
                        function onEditingFinished() { hopField.error = advanced.commitHopInterval(hopField.text) }
                    }
                    Connections {
                        target: advanced
                        function onChanged() {
                            if (!hopField.input.activeFocus && hopField.error.length === 0) hopField.text = advanced.text("hopInterval")
                        }
                    }
                }
                OverrideLockLabel { text: hopBlock.lockState.locked ? hopBlock.lockState.caption : "" }
                SettingsInfoPanel { message: L10n.hysteriaHopIntervalInfo; large: card.tv }
            }
        }
    }

    // Network stack
    Section { key: "stackSectionExpanded"; title: L10n.networkStack; glyph: "☰" }
    AnimatedExpandableSection {
        expanded: (advanced.revision, advanced.value("stackSectionExpanded"))
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            Description { text: L10n.networkStackDescription }
            Choice {
                key: "stackType"
                options: [
                    { value: "system", title: L10n.stackSystemTitle, description: L10n.stackSystemDescription },
                    { value: "gvisor", title: L10n.stackGvisorTitle, description: L10n.stackGvisorDescription },
                    { value: "mixed", title: L10n.stackMixedTitle, description: L10n.stackMixedDescription }
                ]
                onPicked: value => advanced.chooseStack(value)
            }
            SettingsInfoPanel { message: L10n.stackInfoText }
        }
    }

    // Domain strategy
    Section { key: "domainStrategySectionExpanded"; title: L10n.domainStrategy; glyph: "◈" }
    AnimatedExpandableSection {
        expanded: (advanced.revision, advanced.value("domainStrategySectionExpanded"))
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            Description { text: L10n.domainStrategyDescription }
            Choice {
                key: "domainStrategy"
                disabledValues: advanced.preferIpv6Blocked ? ["prefer_ipv6"] : []
                options: [
                    { value: "ipv4_only", title: L10n.domainStrategyIpv4OnlyTitle + " " + L10n.recommendedSuffix, description: L10n.domainStrategyIpv4OnlyDescription },
                    { value: "prefer_ipv4", title: L10n.domainStrategyPreferIpv4Title, description: L10n.domainStrategyPreferIpv4Description },
                    { value: "prefer_ipv6", title: L10n.domainStrategyPreferIpv6Title,
                      description: advanced.preferIpv6Blocked ? L10n.domainStrategyPreferIpv6Description + "\n" + L10n.domainStrategyPreferIpv6LinuxUnsupported
                                                              : L10n.domainStrategyPreferIpv6Description }
                ]
                onPicked: value => advanced.chooseDomainStrategy(value)
            }
            SettingsInfoPanel { message: L10n.domainStrategyInfoText }
        }
    }

    // Core switches
    SettingsGroup {
        id: clashGroup
        CardSwitch { id: clashRow; key: "enableClashApi"; title: L10n.clashApi }
        AnimatedExpandableSection {
            expanded: clashRow.checked
            autoScroll: true
            scrollTarget: clashRow
            Column {
                x: AppTheme.spacingLg
                width: parent.width - 2 * x
                spacing: AppTheme.spacingXs
                Description { text: L10n.enableClashApiDescription }
                CardSwitch { key: "unifiedOutboundSwitching"; title: L10n.liveNodeSwitching; experimental: true }
                Description { text: L10n.liveNodeSwitchingDescription; font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption) }
            }
        }
    }
    SettingsGroup {
        CardSwitch { id: cacheRow; key: "enableExperimentalCache"; title: L10n.cache; experimental: true }
        SettingsNoteLine {
            x: AppTheme.spacingLg
            width: parent.width - 2 * x
            text: advanced.directPriority && advanced.fakeIpEffective && !cacheRow.locked ? L10n.experimentalCacheDirectPriorityRequired : ""
        }
        AnimatedExpandableSection {
            expanded: cacheRow.checked
            autoScroll: true
            scrollTarget: cacheRow
            Description { x: AppTheme.spacingLg; width: parent.width - 2 * x; text: L10n.experimentalCacheDescription }
        }
    }
    // The proxy-chain card of the settings screen's second part goes here.

    DnsDialog {
        id: dnsDialog
        objectName: "dnsDialog"
        tv: card.tv
        onSaved: (dns1, dns2) => advanced.applyDns(dns1, dns2)
    }
}
