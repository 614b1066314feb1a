import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// The remembered accounts beside the e-mail field: forget the shown one, or pick another from a
// menu. Loaded only while there are remembered accounts; its menu and tips need the controls.
Row {
    id: row
    property LoginScreenController controller
    property var metrics
    height: metrics.fieldHeight

    AuthToolButton {
        objectName: "loginDeleteSaved"
        metrics: row.metrics
        visible: row.controller.emailIsSaved
        width: row.metrics.fieldHeight * 0.9
        text: "\u2715"
        ToolTip.visible: hovered
        ToolTip.text: L10n.deleteSavedCredential
        Accessible.name: ToolTip.text
        onClicked: row.controller.deleteSavedEmail(row.controller.email)
    }
    AuthToolButton {
        objectName: "loginSavedAccounts"
        metrics: row.metrics
        text: "\u25BE"
        ToolTip.visible: hovered
        ToolTip.text: L10n.selectSavedCredential
        Accessible.name: ToolTip.text
        onClicked: savedMenu.open()
        Menu {
            id: savedMenu
            y: parent.height
            Repeater {
                model: row.controller.savedEmails
                delegate: MenuItem {
                    id: savedItem
                    required property string modelData
                    text: modelData
                    contentItem: ControlLabel { control: savedItem; color: savedItem.palette.windowText; horizontalAlignment: Text.AlignLeft }
                    onTriggered: row.controller.chooseSavedEmail(modelData)
                }
            }
        }
    }
}
