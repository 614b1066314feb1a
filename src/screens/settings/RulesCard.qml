import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The rules tab: every edit changes the screen's working copy and marks it unsaved; Save stores it.
Column {
    id: card
    property SettingsController screen
    // Remote-control buttons and text dialogs, and no reordering.
    readonly property bool tv: screen ? screen.tv : false
    width: parent ? parent.width : implicitWidth
    spacing: AppTheme.spacingLg

    RulesCardController {
        id: rules
        objectName: "rulesCardController"
        screen: card.screen
        onAddDomainRuleRequested: action => card.addDomainRule(action)
    }
    Component.onCompleted: Qt.callLater(rules.takeStakedDomainAction)

    function addDomainRule(action) {
        if (card.tv) {
            tvDomainDialog.action = action >= 0 ? action : 0
            tvDomainDialog.openWith("")
        } else {
            domainDialog.openWith(action)
        }
    }

    // One switch of the card, locked by the remote configuration as its key says.
    component RuleSwitch: SettingsToggleRow {
        required property string key
        readonly property var lockState: (rules.revision, rules.lock(key))
        objectName: key + "Row"
        checked: (rules.revision, rules.value(key))
        locked: lockState.locked
        lockLabel: lockState.caption
        onToggled: on => rules.setSwitch(key, on)
    }

    SettingsCard {
        objectName: "rulesSourcesCard"
        width: card.width
        padding: SettingsKit.padding(AppTheme.spacingLg)

        SettingsCardHeader { title: L10n.rulesUpdate; glyph: "▤" }
        SettingsGroup {
            RuleSwitch { key: "useRemoteRuleSets"; title: L10n.useRemoteRuleSets; subtitle: L10n.useRemoteRuleSetsDescription }
        }
        SettingsGroup {
            RuleSwitch {
                key: "useCustomRules"
                title: L10n.useCustomRules
                readonly property bool missingUrl: checked && rules.customRules.length === 0
                subtitle: missingUrl ? L10n.requiresAtLeastOneUrl : L10n.useCustomUrls
                subtitleColor: missingUrl ? SettingsKit.blockColour : AppTheme.textSecondary
            }
        }
        SettingsGroup {
            SettingsToggleRow {
                objectName: "proxyApplePushRow"
                readonly property var lockState: (rules.revision, rules.lock("proxyApplePush"))
                title: L10n.proxyApplePush
                subtitle: L10n.proxyApplePushSubtitle
                checked: (rules.revision, rules.value("proxyApplePush"))
                locked: lockState.locked
                lockLabel: lockState.caption
                onToggled: on => rules.setProxyApplePush(on)
            }
        }
        Column {
            width: parent.width
            spacing: AppTheme.spacingMd
            visible: !(rules.revision, rules.value("useCustomRules"))

            // Direct Priority, through the same confirmation as the home screen's switch.
            SettingsGroup {
                objectName: "directPriorityGroup"
                visible: rules.directPriorityShown
                SettingsToggleRow {
                    objectName: "rulesDirectPriorityRow"
                    title: L10n.directPriorityLabel
                    subtitle: rules.directPrioritySubtitle
                    checked: rules.directPriorityOn
                    locked: rules.directPriorityLocked
                    lockLabel: rules.directPriorityLockCaption
                    busy: rules.directPriorityBusy
                    onToggled: on => rules.setDirectPriority(on)
                }
                SettingsNoteLine {
                    objectName: "directPriorityRuleModeNote"
                    x: SettingsKit.padding(AppTheme.spacingLg)
                    width: parent.width - 2 * x
                    bottomPadding: AppTheme.spacingSm
                    text: rules.directPriorityNeedsRuleMode ? L10n.directPriorityRequiresRuleMode : ""
                }
            }
            // Default rule sets.
            SettingsGroup {
                objectName: "defaultRulesGroup"
                Item {
                    objectName: "defaultRulesHeader"
                    width: parent.width
                    height: headerColumn.implicitHeight + 2 * AppTheme.spacingMd
                    MouseArea { anchors.fill: parent; onClicked: rules.defaultRulesExpanded = !rules.defaultRulesExpanded }
                    Column {
                        id: headerColumn
                        anchors.left: parent.left
                        anchors.leftMargin: AppTheme.spacingLg
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 2 * AppTheme.spacingLg - chevron.width
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: L10n.defaultRules
                            color: AppTheme.textPrimary
                            font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody + 1)
                            font.weight: Font.Medium
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "defaultRulesCount"
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: rules.defaultRuleSetCount
                            color: AppTheme.textSecondary
                            font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        id: chevron
                        anchors.right: parent.right
                        anchors.rightMargin: AppTheme.spacingLg
                        anchors.verticalCenter: parent.verticalCenter
                        text: "⌄"
                        rotation: rules.defaultRulesExpanded ? 180 : 0
                        color: AppTheme.textSecondary
                        font.pixelSize: SettingsKit.iconSize(AppTheme.fontDisplay)
                    }
                }
                AnimatedExpandableSection {
                    expanded: rules.defaultRulesExpanded
                    Text {
                        textFormat: Text.PlainText
                        x: AppTheme.spacingLg
                        width: parent.width - 2 * x
                        text: L10n.ruleSetBaseUrl + ": " + rules.ruleSetBaseUrl
                        color: AppTheme.textSecondary
                        font.italic: true
                        font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                        wrapMode: Text.WrapAnywhere
                        horizontalAlignment: Text.AlignLeft
                    }
                    Repeater {
                        model: rules.defaultRuleSets
                        SettingsToggleRow {
                            required property var modelData
                            objectName: "defaultRuleSet_" + modelData.tag
                            title: modelData.label
                            subtitle: modelData.subtitle
                            checked: modelData.on
                            locked: modelData.unavailable
                            lockLabel: modelData.triggerLocked ? L10n.directPriorityRuleSetLocked : ""
                            onToggled: on => rules.setDefaultRuleSet(modelData.tag, on)
                        }
                    }
                    SettingsInfoPanel {
                        variant: SettingsInfoPanel.Warning
                        message: L10n.defaultRulesWarning
                    }
                }
            }
            SettingsGroup {
                RuleSwitch { key: "proxyAllAppleTraffic"; title: L10n.proxyAllAppleTraffic; subtitle: L10n.proxyAllAppleTrafficSubtitle }
            }
            SettingsGroup {
                RuleSwitch { id: adsRow; key: "blockAds"; title: L10n.blockAds; subtitle: L10n.blockAdsWarning }
                AnimatedExpandableSection {
                    expanded: adsRow.checked
                    autoScroll: true
                    scrollTarget: adsRow
                    BuiltInRuleTile { name: "Built-in Ads Rule"; path: "/geosite/category-ads-all.srs" }
                }
            }
            SettingsGroup {
                RuleSwitch { id: pornRow; key: "blockPorn"; title: L10n.blockPorn; subtitle: L10n.blockPornWarning }
                AnimatedExpandableSection {
                    expanded: pornRow.checked
                    autoScroll: true
                    scrollTarget: pornRow
                    BuiltInRuleTile { name: "Built-in Porn Rule"; path: "/geosite/category-porn.srs" }
                }
            }
        }

        // Custom rule URLs.
        AnimatedExpandableSection {
            objectName: "customRulesSection"
            expanded: (rules.revision, rules.value("useCustomRules"))
            readonly property var urlLock: (rules.revision, rules.lock("customRuleUrls"))
            readonly property var actionLock: (rules.revision, rules.lock("customRuleActions"))
            id: customSection
            Column {
                width: parent.width
                spacing: AppTheme.spacingSm
                Rectangle {
                    width: parent.width
                    visible: rules.customRules.length === 0
                    height: visible ? emptyText.implicitHeight + 2 * AppTheme.spacingMd : 0
                    radius: AppTheme.radiusSmall
                    color: SettingsKit.errorFill
                    Text {
                        textFormat: Text.PlainText
                        id: emptyText
                        x: AppTheme.spacingMd
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 2 * x
                        text: "⚠ " + L10n.customRulesEnabledNoUrls
                        color: SettingsKit.errorText
                        font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                        font.weight: Font.Medium
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                Item {
                    width: parent.width
                    height: Math.max(urlsTitle.implicitHeight, addUrlButton.height)
                    Column {
                        id: urlsTitle
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - addUrlButton.width
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: L10n.customRulesUrls
                            color: AppTheme.textPrimary
                            font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
                            font.weight: Font.DemiBold
                        }
                        OverrideLockLabel { text: customSection.urlLock.locked ? customSection.urlLock.caption : "" }
                    }
                    Row {
                        id: addUrlButton
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !customSection.urlLock.locked
                        SecondaryButton {
                            objectName: "addCustomRuleUrlButton"
                            visible: !card.tv
                            flat: true
                            text: "+ " + L10n.add
                            onClicked: urlDialog.open()
                        }
                        TVTileButton {
                            objectName: "addCustomRuleUrlTvButton"
                            visible: card.tv
                            tv: card.tv
                            radius: AppTheme.radiusExtraLarge
                            focusColor: AppTheme.primary
                            text: "+ " + L10n.add
                            onSelected: tvUrlDialog.openWith("")
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    visible: rules.customRules.length === 0
                    text: L10n.noCustomRules
                    color: AppTheme.textSecondary
                    font.italic: true
                    font.pixelSize: SettingsKit.fontSize(AppTheme.fontSmall)
                    horizontalAlignment: Text.AlignLeft
                }
                Repeater {
                    model: rules.customRules
                    CustomRuleEntry {
                        required property var modelData
                        required property int index
                        objectName: modelData.identity
                        width: customSection.width
                        entry: modelData
                        entryIndex: index
                        count: rules.customRules.length
                        tv: card.tv
                        urlsLocked: customSection.urlLock.locked
                        actionsLocked: customSection.actionLock.locked
                        actionsCaption: customSection.actionLock.caption
                        onCopy: rules.copyToClipboard(modelData.url)
                        onRemove: rules.removeCustomRuleUrl(index)
                        onMove: to => rules.moveCustomRule(index, to)
                        onActionChosen: action => rules.setCustomRuleAction(index, action)
                    }
                }
            }
        }
    }

    SettingsCard {
        objectName: "ruleSetDownloadCard"
        width: card.width
        padding: SettingsKit.padding(AppTheme.spacingLg)
        readonly property var detourLock: (rules.revision, rules.lock("ruleSetDownloadDetour"))
        id: downloadCard
        SettingsCardHeader { title: L10n.ruleSetDownloadMethod; glyph: "⇩" }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: L10n.ruleSetDownloadMethodDescription
            color: SettingsKit.subtitle
            font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            enabled: !downloadCard.detourLock.locked
            opacity: enabled ? 1 : SettingsKit.lockedOpacity
            SettingsOptionTile {
                objectName: "detourProxyOption"
                title: L10n.throughVpnTunnel
                description: L10n.throughVpnTunnelDescription
                selected: (rules.revision, rules.downloadDetour()) === "proxy"
                onPicked: rules.setDownloadDetour("proxy")
            }
            SettingsOptionTile {
                objectName: "detourDirectOption"
                title: L10n.directConnection
                description: L10n.directConnectionDescription
                selected: (rules.revision, rules.downloadDetour()) === "direct"
                onPicked: rules.setDownloadDetour("direct")
            }
        }
        OverrideLockLabel { text: downloadCard.detourLock.locked ? downloadCard.detourLock.caption : "" }
    }

    SettingsCard {
        objectName: "lanBypassCard"
        width: card.width
        padding: SettingsKit.padding(AppTheme.spacingLg)
        SettingsGroup {
            RuleSwitch { key: "enableLanBypass"; title: L10n.enableLanBypass; subtitle: L10n.enableLanBypassSubtitle }
        }
    }

    SettingsCard {
        objectName: "domainRulesCard"
        width: card.width
        padding: SettingsKit.padding(AppTheme.spacingLg)
        readonly property var listLock: (rules.revision, rules.lock("domainRules"))
        id: domainCard
        SettingsCardHeader { title: L10n.domainRules; glyph: "◎" }
        Text {
            textFormat: Text.PlainText
            width: parent.width
            text: L10n.domainRulesDescription
            color: SettingsKit.subtitle
            font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        SettingsGroup {
            RuleSwitch { id: gamingRow; key: "enableGamingBypass"; title: L10n.gamingBypass; subtitle: L10n.gamingBypassDescription }
        }
        AnimatedExpandableSection {
            objectName: "gamingSection"
            expanded: gamingRow.checked
            autoScroll: true
            scrollTarget: gamingRow
            Column {
                width: parent.width
                spacing: AppTheme.spacingXs
                SettingsInfoPanel { variant: SettingsInfoPanel.Warning; message: L10n.gamingBypassInfo }
                Repeater {
                    model: rules.gamingDomains
                    Text {
                        textFormat: Text.PlainText
                        required property string modelData
                        width: parent.width
                        text: "• " + modelData
                        color: AppTheme.textSecondary
                        // Read-only, but read: drawn at full strength.
                        font.pixelSize: SettingsKit.fontSize(AppTheme.fontSmall)
                        horizontalAlignment: Text.AlignLeft
                    }
                }
            }
        }
        SettingsGroup {
            RuleSwitch { id: domainRow; key: "enableDomainRules"; title: L10n.enableDomainRules; subtitle: L10n.enableDomainRulesDescription }
        }
        AnimatedExpandableSection {
            objectName: "domainRulesSection"
            expanded: domainRow.checked
            autoScroll: true
            scrollTarget: domainRow
            Column {
                width: parent.width
                spacing: AppTheme.spacingSm
                Flow {
                    width: parent.width
                    spacing: AppTheme.spacingSm
                    Repeater {
                        model: [L10n.domainRuleActionDirect, L10n.domainRuleActionProxy, L10n.domainRuleActionBlock]
                        SettingsActionChip {
                            required property string modelData
                            required property int index
                            objectName: "domainRuleFilter" + index
                            text: modelData
                            tint: SettingsKit.actionColour(index)
                            checked: rules.domainRuleFilter === index
                            onClicked: rules.domainRuleFilter = (rules.domainRuleFilter === index ? -1 : index)
                        }
                    }
                    SecondaryButton {
                        objectName: "addDomainRuleButton"
                        visible: !domainCard.listLock.locked && !card.tv
                        text: "+ " + L10n.addDomainRule
                        onClicked: card.addDomainRule(rules.domainRuleFilter)
                    }
                    TVTileButton {
                        objectName: "addDomainRuleTvButton"
                        visible: !domainCard.listLock.locked && card.tv
                        tv: card.tv
                        radius: AppTheme.radiusCircular
                        focusColor: AppTheme.primary
                        text: "+ " + L10n.addDomainRule
                        onSelected: card.addDomainRule(rules.domainRuleFilter)
                    }
                }
                OverrideLockLabel { text: domainCard.listLock.locked ? domainCard.listLock.caption : "" }
                Repeater {
                    model: rules.domainRules
                    Rectangle {
                        required property var modelData
                        objectName: "domainRule_" + modelData.domain
                        width: parent.width
                        height: Math.max(ruleTexts.implicitHeight, AppTheme.controlHeight) + AppTheme.spacingSm
                        radius: AppTheme.radiusSmall
                        color: SettingsKit.groupFill
                        border.color: SettingsKit.groupOutline
                        Rectangle {
                            id: dot
                            anchors.left: parent.left
                            anchors.leftMargin: AppTheme.spacingMd
                            anchors.verticalCenter: parent.verticalCenter
                            width: AppTheme.spacingSm + 2
                            height: width
                            radius: width / 2
                            color: SettingsKit.actionColour(modelData.action)
                        }
                        Column {
                            id: ruleTexts
                            anchors.left: dot.right
                            anchors.leftMargin: AppTheme.spacingSm
                            anchors.right: deleteRule.left
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                textFormat: Text.PlainText
                                width: parent.width
                                text: modelData.domain
                                elide: Text.ElideRight
                                color: AppTheme.textPrimary
                                font.pixelSize: SettingsKit.fontSize(AppTheme.fontSmall + 2)
                                horizontalAlignment: Text.AlignLeft
                            }
                            Text {
                                textFormat: Text.PlainText
                                width: parent.width
                                text: modelData.detail
                                color: SettingsKit.actionColour(modelData.action)
                                font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                                horizontalAlignment: Text.AlignLeft
                            }
                        }
                        Row {
                            id: deleteRule
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            visible: !domainCard.listLock.locked
                            width: visible ? implicitWidth : 0
                            SettingsIconButton {
                                objectName: "deleteDomainRule_" + modelData.domain
                                visible: !card.tv
                                text: "✕"
                                glyphColour: SettingsKit.blockColour
                                ToolTip.text: L10n.deleteDomainRuleTooltip
                                onClicked: rules.removeDomainRule(modelData.domain, modelData.action)
                            }
                            TVTileButton {
                                objectName: "deleteDomainRuleTv_" + modelData.domain
                                visible: card.tv
                                tv: card.tv
                                radius: AppTheme.radiusExtraLarge
                                focusColor: SettingsKit.withAlpha(SettingsKit.blockColour, 0.3)
                                labelColor: SettingsKit.blockColour
                                text: "✕"
                                onSelected: rules.removeDomainRule(modelData.domain, modelData.action)
                            }
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    visible: rules.domainRules.length === 0
                    text: rules.domainRuleFilter < 0 ? L10n.noDomainRules
                        : L10n.noDomainRulesForFilter([L10n.domainRuleActionDirect, L10n.domainRuleActionProxy, L10n.domainRuleActionBlock][rules.domainRuleFilter])
                    color: AppTheme.textSecondary
                    font.italic: true
                    font.pixelSize: SettingsKit.fontSize(AppTheme.fontSmall + 2)
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }

    component BuiltInRuleTile: Item {
        id: tile
        property string name
        property string path
        width: parent ? parent.width : 0
        height: tileColumn.implicitHeight + AppTheme.spacingMd
        MouseArea { anchors.fill: parent; onClicked: rules.copyToClipboard(rules.ruleSetBaseUrl + tile.path) }
        Column {
            id: tileColumn
            x: AppTheme.spacingLg
            width: parent.width - 2 * x
            spacing: AppTheme.spacingXxs
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: L10n.ruleSetBaseUrl + ": " + rules.ruleSetBaseUrl
                color: AppTheme.textSecondary
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                wrapMode: Text.WrapAnywhere
                horizontalAlignment: Text.AlignLeft
            }
            Text { textFormat: Text.PlainText; width: parent.width; horizontalAlignment: Text.AlignLeft; text: tile.name; color: AppTheme.textPrimary; font.pixelSize: SettingsKit.fontSize(AppTheme.fontSmall) }
            Text { textFormat: Text.PlainText; width: parent.width; horizontalAlignment: Text.AlignLeft; text: tile.path; color: AppTheme.textSecondary; font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption) }
        }
    }

    AddCustomRuleUrlDialog {
        id: urlDialog
        objectName: "addCustomRuleUrlDialog"
        controller: rules
    }
    AddDomainRuleDialog {
        id: domainDialog
        objectName: "addDomainRuleDialog"
        controller: rules
    }
    TVTextInputDialog {
        id: tvUrlDialog
        objectName: "tvAddCustomRuleUrlDialog"
        title: L10n.addCustomRuleUrl
        description: L10n.enterCustomRuleUrlDescription
        inputMethodHints: Qt.ImhUrlCharactersOnly
        validator: text => rules.customRuleUrlError(text)
        onAnswered: text => rules.addCustomRuleUrl(text)
    }
    TVTextInputDialog {
        id: tvDomainDialog
        property int action: 0
        objectName: "tvAddDomainRuleDialog"
        title: L10n.addDomainRule
        description: L10n.enterDomainRuleDescription
        inputMethodHints: Qt.ImhUrlCharactersOnly
        validator: text => rules.tvDomainRuleError(text)
        onAnswered: text => rules.addTvDomainRule(text, action)
    }
}
