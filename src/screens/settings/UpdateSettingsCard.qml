import QtQuick
import QuorbixNet

// The update card of the "Updates & Notifications" tab: periodic checks, their period and the
// source of release data. Every change is saved at once. It is built from the same settings kit as
// the notification cards beside it (header, grouped switch, titled drop-downs), so the tab shows one
// style of control.
SettingsCard {
    id: card
    objectName: "updateSettingsCard"
    property alias controller: ctrl
    // The settings screen whose working copy the card edits; without one (previews) it shows what it is given.
    property SettingsController screen
    padding: SettingsKit.padding(AppTheme.spacingLg)

    // Drop-down options whose value is their position.
    function indexed(labels) { return labels.map((label, i) => ({ value: i, label: label })) }

    UpdateSettingsCardController {
        id: ctrl
        objectName: "updateSettingsCardController"
        context: ViewContext
        screen: card.screen
    }

    SettingsCardHeader { title: L10n.periodicRefresh; glyph: "⟳" }
    SettingsGroup {
        SettingsToggleRow {
            objectName: "updatePeriodicSwitch"
            title: L10n.enablePeriodicRefresh
            subtitle: L10n.periodicRefreshDescription
            checked: ctrl.periodicEnabled
            locked: ctrl.periodicLocked
            lockLabel: ctrl.periodicLockReason
            onToggled: on => ctrl.setPeriodicEnabled(on)
        }
    }
    AnimatedExpandableSection {
        expanded: ctrl.periodicEnabled
        SettingsSelectionField {
            objectName: "updateIntervalChoice"
            useTvSelector: card.screen ? card.screen.tv : false
            width: parent.width
            title: L10n.refreshInterval
            options: card.indexed([L10n.refreshHours1, L10n.refreshHours3, L10n.refreshHours6, L10n.refreshHours12,
                                   L10n.refreshDay1, L10n.refreshDays3, L10n.refreshDays7])
            currentIndex: ctrl.intervalIndex
            locked: ctrl.intervalLocked
            lockLabel: ctrl.intervalLockReason
            onChosen: value => ctrl.setIntervalIndex(value)
        }
    }
    SettingsSelectionField {
        objectName: "updateSourceChoice"
        useTvSelector: card.screen ? card.screen.tv : false
        width: parent.width
        title: L10n.updateSourceLabel
        subtitle: L10n.updateSourceSubtitle
        options: card.indexed([L10n.updateSourceAuto, L10n.updateSourceDirect, L10n.updateSourceCustom])
        currentIndex: ctrl.sourceIndex
        onChosen: value => ctrl.setSourceIndex(value)
    }
    SettingsTextFieldRow {
        objectName: "updateSourceCustomUrl"
        visible: ctrl.customSource
        label: L10n.updateSourceCustom
        placeholderText: L10n.updateSourceCustomUrlHint
        text: ctrl.customUrl
        onTextChanged: ctrl.setCustomUrl(text)
    }
    Text {
        textFormat: Text.PlainText
        width: parent.width
        text: L10n.updateSourceTip
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontSmall
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
}
