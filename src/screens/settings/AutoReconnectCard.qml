import QtQuick
import QuorbixNet

// Auto-reconnect (TUN mode): the switch is stored at once and confirmed once stored.
SettingsCard {
    id: card
    property SettingsController screen
    objectName: "autoReconnectCard"
    padding: SettingsKit.padding(AppTheme.spacingLg)

    AutoReconnectCardController {
        id: reconnect
        objectName: "autoReconnectCardController"
        screen: card.screen
    }

    SettingsGroup {
        SettingsToggleRow {
            objectName: "autoReconnectSwitch"
            title: (reconnect.enabled ? "⟳ " : "⊘ ") + L10n.autoReconnect
            subtitle: reconnect.enabled ? L10n.autoReconnectEnabled : L10n.autoReconnectDisabled
            checked: reconnect.enabled
            busy: reconnect.saving
            locked: reconnect.lock.locked
            lockLabel: reconnect.lock.caption
            onToggled: on => reconnect.toggle(on)
        }
    }
    SettingsInfoPanel {
        width: parent ? parent.width : 0
        variant: SettingsInfoPanel.Info
        message: L10n.autoReconnectInfo
    }
}
