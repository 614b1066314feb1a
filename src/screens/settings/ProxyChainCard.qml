import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The user's own exit proxy behind the node: a share link or JSON, checked, stored and switched.
SettingsCard {
    id: card
    property SettingsController screen
    objectName: "proxyChainCard"
    padding: SettingsKit.padding(AppTheme.spacingLg)

    ProxyChainCardController {
        id: chain
        objectName: "proxyChainCardController"
        screen: card.screen
    }

    SettingsGroup {
        id: toggleGroup
        SettingsToggleRow {
            objectName: "proxyChainSwitch"
            title: "∞ " + L10n.proxyChainTitle
            checked: chain.chainOn
            locked: chain.lock.locked
            lockLabel: chain.lock.caption
            onToggled: on => chain.toggle(on)
        }
    }

    AnimatedExpandableSection {
        expanded: chain.expanded
        duration: 260
        autoScroll: true
        scrollTarget: toggleGroup
        Column {
            width: parent.width
            spacing: AppTheme.spacingSm
            Text {
                textFormat: Text.PlainText
                objectName: "proxyChainDescription"
                width: parent.width
                text: chain.description
                color: SettingsKit.subtitle
                font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
            Column {
                width: parent.width
                spacing: AppTheme.spacingSm
                enabled: !chain.lock.locked
                opacity: enabled ? 1 : SettingsKit.lockedOpacity

                // The stored exit: its summary; a tap copies its link (or its JSON).
                Rectangle {
                    objectName: "proxyChainCurrent"
                    visible: chain.configured
                    width: parent.width
                    height: current.implicitHeight + 2 * AppTheme.spacingMd
                    radius: AppTheme.radiusSmall
                    color: AppTheme.surfaceVariant
                    border.width: 1
                    border.color: SettingsKit.onColour
                    Column {
                        id: current
                        x: AppTheme.spacingMd
                        width: parent.width - 2 * x
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: AppTheme.spacingXxs
                        Text {
                            textFormat: Text.PlainText
                            width: parent.width
                            text: L10n.proxyChainCurrentProxy + (chain.currentConfigText.length > 0 ? "  ▤" : "")
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideRight
                            color: AppTheme.textPrimary
                            font.weight: Font.Medium
                            font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "proxyChainSummary"
                            width: parent.width
                            text: chain.summary
                            color: AppTheme.textPrimary
                            font.family: "monospace"
                            font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                            wrapMode: Text.WrapAnywhere
                            horizontalAlignment: Text.AlignLeft
                        }
                        Text {
                            textFormat: Text.PlainText
                            visible: chain.remark.length > 0
                            width: parent.width
                            text: chain.remark
                            color: AppTheme.textSecondary
                            font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        Text {
                            textFormat: Text.PlainText
                            visible: !chain.hasShareUrl && chain.currentConfigText.length > 0
                            width: parent.width
                            text: L10n.proxyChainJsonCopyFallbackHint
                            color: AppTheme.textSecondary
                            font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: chain.currentConfigText.length > 0
                        onClicked: chain.copyCurrent()
                    }
                }

                Row {
                    // At the reading start, as the lines above it.
                    x: LayoutMirroring.enabled ? parent.width - width : 0
                    spacing: AppTheme.spacingSm
                    Repeater {
                        model: [{ share: true, label: L10n.proxyChainShareUrl, name: "proxyChainShareUrlChip" },
                                { share: false, label: L10n.proxyChainJson, name: "proxyChainJsonChip" }]
                        Rectangle {
                            required property var modelData
                            objectName: modelData.name
                            readonly property bool selected: chain.useShareUrl === modelData.share
                            width: chipText.implicitWidth + 2 * AppTheme.spacingMd
                            height: chipText.implicitHeight + 2 * AppTheme.spacingXs
                            radius: AppTheme.radiusCircular
                            color: selected ? SettingsKit.withAlpha(AppTheme.accent, 0.12) : AppTheme.transparent
                            border.width: 1
                            border.color: selected ? AppTheme.accent : AppTheme.divider
                            Text {
                                textFormat: Text.PlainText
                                id: chipText
                                anchors.centerIn: parent
                                text: modelData.label
                                color: parent.selected ? AppTheme.accent : AppTheme.textSecondary
                                font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                            }
                            MouseArea { anchors.fill: parent; onClicked: chain.useShareUrl = modelData.share }
                        }
                    }
                }

                Rectangle {
                    width: parent.width
                    height: Math.max(input.implicitHeight, (chain.useShareUrl ? 3 : 8) * (AppTheme.fontBody + AppTheme.spacingXs)) + 2 * AppTheme.spacingXs
                    radius: AppTheme.radiusSmall
                    color: AppTheme.surface
                    border.width: 1
                    border.color: chain.errorText.length > 0 ? AppTheme.error : AppTheme.divider
                    TextArea {
                        id: input
                        objectName: "proxyChainInput"
                        anchors.fill: parent
                        anchors.rightMargin: reveal.visible ? reveal.width : 0
                        wrapMode: TextEdit.WrapAnywhere
                        placeholderText: chain.useShareUrl ? L10n.proxyChainShareUrlHint : L10n.proxyChainJsonHint
                        placeholderTextColor: AppTheme.textSecondary
                        color: AppTheme.textPrimary
                        font.family: "monospace"
                        font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                        horizontalAlignment: TextEdit.AlignLeft
                        background: null
                        visible: !chain.inputMasked
                        onTextChanged: chain.inputEdited()
                    }
                    // The saved input holds credentials: dots until the user reveals it.
                    Text {
                        textFormat: Text.PlainText
                        objectName: "proxyChainMaskedInput"
                        visible: chain.inputMasked
                        x: AppTheme.spacingSm
                        y: AppTheme.spacingSm
                        width: parent.width - reveal.width - 2 * x
                        text: "••••••••••••••••"
                        color: AppTheme.textSecondary
                        font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
                        horizontalAlignment: Text.AlignLeft
                    }
                    ToolButton {
                        id: reveal
                        objectName: "proxyChainRevealButton"
                        visible: input.text.length > 0
                        anchors.right: parent.right
                        anchors.top: parent.top
                        text: chain.inputMasked ? "◉" : "◎"
                        contentItem: ControlLabel { control: reveal; color: reveal.visualFocus ? reveal.palette.highlight : reveal.palette.buttonText }
                        palette.buttonText: AppTheme.textSecondary
                        font.pixelSize: SettingsKit.fontSize(AppTheme.fontBody)
                        onClicked: chain.inputMasked = !chain.inputMasked
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "proxyChainError"
                    visible: chain.errorText.length > 0
                    width: parent.width
                    text: chain.errorText
                    color: AppTheme.error
                    font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "proxyChainDiagnostics"
                    visible: chain.hasDiagnostics
                    width: parent.width
                    text: (chain.diagnosticsValid ? "✔ " : "✖ ") + chain.diagnosticsSummary
                    color: chain.diagnosticsValid ? (AppTheme.dark ? SettingsKit.onColour : AppTheme.earningText) : AppTheme.error
                    font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
                Row {
                    spacing: AppTheme.spacingSm
                    PrimaryButton {
                        objectName: "proxyChainSaveButton"
                        enabled: !chain.saving
                        text: chain.saving ? L10n.proxyChainSaving : "✔ " + L10n.proxyChainValidateAndSave
                        onClicked: chain.validateAndSave(input.text)
                    }
                    SecondaryButton {
                        objectName: "proxyChainClearButton"
                        enabled: !chain.saving
                        text: L10n.proxyChainClear
                        onClicked: chain.clear()
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    width: parent.width
                    text: L10n.proxyChainSecurityNotice
                    color: AppTheme.textSecondary
                    font.pixelSize: SettingsKit.fontSize(AppTheme.fontCaption)
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                }
            }
        }
    }
}
