import QtQuick
import QuorbixNet

// The home screen's way into the server list.
SecondaryButton {
    id: button
    objectName: "serversButton"
    text: L10n.serverSelection
    enabled: !entry.busy
    onClicked: entry.open()

    ServersEntryController {
        id: entry
        context: ViewContext
    }
}
