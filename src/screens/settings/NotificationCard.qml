import QtQuick
import QuorbixNet

// Notifications: the announcement on start and the desktop notifications of the account poller.
Column {
    id: card
    property SettingsController screen
    objectName: "notificationCard"
    spacing: AppTheme.spacingLg

    NotificationCardController {
        id: notes
        objectName: "notificationCardController"
        screen: card.screen
    }

    component KeySwitch: SettingsToggleRow {
        required property string key
        readonly property var lockState: (notes.revision, notes.lock(key))
        objectName: key + "Row"
        checked: (notes.revision, notes.value(key))
        locked: lockState.locked
        lockLabel: lockState.caption
        onToggled: on => notes.setSwitch(key, on)
    }

    SettingsCard {
        objectName: "announcementNotificationsCard"
        width: card.width
        padding: SettingsKit.padding(AppTheme.spacingLg)
        SettingsCardHeader { title: L10n.notifications; glyph: "✉" }
        SettingsGroup {
            KeySwitch {
                key: "showNotificationsOnRefresh"
                title: L10n.showNotificationsOnRefresh
                subtitle: L10n.showNotificationsOnRefreshDesc
            }
        }
        AnimatedExpandableSection {
            expanded: (notes.revision, notes.value("showNotificationsOnRefresh"))
            SettingsSelectionField {
                objectName: "notificationFrequencyField"
                useTvSelector: card.screen ? card.screen.tv : false
                readonly property var lockState: (notes.revision, notes.lock("notificationFrequency"))
                width: parent.width
                title: L10n.notificationFrequency
                options: notes.frequencyOptions
                currentIndex: notes.frequencyIndex
                locked: lockState.locked
                lockLabel: lockState.caption
                onChosen: value => notes.chooseFrequency(value)
            }
        }
    }

    SettingsCard {
        id: osCard
        objectName: "osNotificationsCard"
        width: card.width
        padding: SettingsKit.padding(AppTheme.spacingLg)
        readonly property var masterLock: (notes.revision, notes.lock("os_notifications_enabled"))
        SettingsCardHeader { title: L10n.notificationsMasterToggleTitle; glyph: "✉" }
        SettingsGroup {
            SettingsToggleRow {
                objectName: "osNotificationsMasterRow"
                title: L10n.notificationsMasterToggleTitle
                subtitle: L10n.notificationsMasterToggleSubtitle
                checked: (notes.revision, notes.value("os_notifications_enabled"))
                busy: notes.masterBusy
                locked: osCard.masterLock.locked
                lockLabel: osCard.masterLock.caption
                onToggled: on => notes.setMaster(on)
            }
        }
        AnimatedExpandableSection {
            expanded: (notes.revision, notes.value("os_notifications_enabled"))
            Column {
                width: parent.width
                spacing: AppTheme.spacingSm
                SettingsGroup {
                    KeySwitch { key: "notify_ticket_replies"; title: L10n.notificationsCategoryTickets }
                    SettingsDivider {}
                    KeySwitch { key: "notify_invoices"; title: L10n.notificationsCategoryInvoices }
                    SettingsDivider {}
                    KeySwitch { key: "notify_announcements"; title: L10n.notificationsCategoryAnnouncements }
                    SettingsDivider {}
                    KeySwitch { key: "notify_app_updates"; title: L10n.notificationsCategoryAppUpdates }
                }
                SettingsSelectionField {
                    objectName: "pollIntervalField"
                    useTvSelector: card.screen ? card.screen.tv : false
                    readonly property var lockState: (notes.revision, notes.lock("poll_interval_seconds"))
                    width: parent.width
                    title: L10n.notificationsPollIntervalLabel
                    options: notes.intervalOptions
                    currentIndex: notes.intervalIndex
                    locked: lockState.locked
                    lockLabel: lockState.caption
                    onChosen: value => notes.chooseInterval(value)
                }
            }
        }
    }
}
