import QtQuick
import QuorbixNet

// The update card of the "Updates & Notifications" tab: periodic checks, their period and the
// source of release data. Every change is saved at once.
SettingsCard {
    id: card
    objectName: "updateSettingsCard"
    property alias controller: ctrl
    // The settings screen whose working copy the card edits; without one (previews) it shows what it is given.
    property SettingsController screen
    title: L10n.periodicRefresh

    UpdateSettingsCardController {
        id: ctrl
        objectName: "updateSettingsCardController"
        context: ViewContext
        screen: card.screen
    }

    SettingsSwitchRow {
        objectName: "updatePeriodicSwitch"
        label: L10n.enablePeriodicRefresh
        subtitle: L10n.periodicRefreshDescription
        checked: ctrl.periodicEnabled
        locked: ctrl.periodicLocked
        lockedReason: ctrl.periodicLockReason
        onToggled: on => ctrl.setPeriodicEnabled(on)
    }
    SettingsChoiceRow {
        objectName: "updateIntervalChoice"
        visible: ctrl.periodicEnabled
        label: L10n.refreshInterval
        choices: [L10n.refreshHours1, L10n.refreshHours3, L10n.refreshHours6, L10n.refreshHours12, L10n.refreshDay1,
                  L10n.refreshDays3, L10n.refreshDays7]
        currentIndex: ctrl.intervalIndex
        locked: ctrl.intervalLocked
        lockedReason: ctrl.intervalLockReason
        onChosen: index => ctrl.setIntervalIndex(index)
    }
    SettingsChoiceRow {
        objectName: "updateSourceChoice"
        label: L10n.updateSourceLabel
        subtitle: L10n.updateSourceSubtitle
        choices: [L10n.updateSourceAuto, L10n.updateSourceDirect, L10n.updateSourceCustom]
        currentIndex: ctrl.sourceIndex
        onChosen: index => ctrl.setSourceIndex(index)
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
        width: parent.width
        text: L10n.updateSourceTip
        color: AppTheme.textSecondary
        font.pixelSize: AppTheme.fontSmall
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
}
