import QtQuick
import QtQuick.Templates as T
import QtQuick.Dialogs
// What the toolkit's drawn dialog imports beyond the dialogs module itself.
import Qt.labs.folderlistmodel as Folders
import QtQuick.Controls.impl as ControlsImpl
import QtQuick.Dialogs.quickimpl as DialogsImpl
import QtQuick.Layouts as Layouts
import QuorbixNet

// The toolkit's own file dialog, made only while a request is open (desktops without the portal's
// chooser). Its answer goes back to the request; closing it any other way is a cancel.
Item {
    id: host
    objectName: "toolkitFileDialogHost"
    readonly property ToolkitFileDialog request: ViewContext.fileDialog

    // Never made: importing and naming what the toolkit's drawn dialog needs makes this file fail to
    // load when a module of it is missing, so the loader ends the request with a message; opening
    // the dialog without it would crash inside the toolkit.
    readonly property Component drawnDialogNeeds: Component { Folders.FolderListModel {} }

    FileDialog {
        id: dialog
        objectName: "toolkitFileDialog"
        title: host.request.title
        fileMode: host.request.saving ? FileDialog.SaveFile : (host.request.multiple ? FileDialog.OpenFiles : FileDialog.OpenFile)
        nameFilters: host.request.nameFilters
        currentFolder: host.request.folder
        onAccepted: host.request.accept(host.request.saving || !host.request.multiple ? [selectedFile] : selectedFiles)
        onRejected: host.request.reject()
    }

    // The drawn dialog highlights its first row without choosing it, and its Open stays disabled:
    // the highlighted row is the chosen one (Open on a folder goes into it).
    Connections {
        id: rowFollower
        target: null
        ignoreUnknownSignals: true
        function onCurrentIndexChanged() { host.chooseCurrentRow() }
        function onCurrentItemChanged() { host.chooseCurrentRow() }
    }
    function chooseCurrentRow() {
        const list = rowFollower.target
        if (!list || host.request.saving || list.currentIndex < 0 || !list.currentItem) return
        // Chosen in the drawn dialog itself (its rows name it), which is what enables its Open.
        const drawn = list.currentItem.dialog
        if (drawn && drawn.selectedFile !== list.currentItem.file) drawn.selectedFile = list.currentItem.file
    }
    function findNamed(item, name) {
        if (!item) return null
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name)
            if (found) return found
        }
        return null
    }

    // The drawn dialog's buttons get stable names, so that they can be found as any other control.
    function nameButtons(item) {
        if (!item) return false
        if (item.standardButton !== undefined && typeof item.standardButton === "function") {
            const accept = item.standardButton(T.Dialog.Open) || item.standardButton(T.Dialog.Save)
            const cancel = item.standardButton(T.Dialog.Cancel)
            if (accept) accept.objectName = "toolkitFileDialogAccept"
            if (cancel) cancel.objectName = "toolkitFileDialogCancel"
            return accept !== null || cancel !== null
        }
        for (let i = 0; i < item.children.length; ++i)
            if (nameButtons(item.children[i])) return true
        return false
    }

    Component.onCompleted: {
        if (request.saving) {
            dialog.selectedFile = request.proposedFile  // an open names no file yet
            dialog.acceptLabel = L10n.save
        }
        dialog.open()
        nameButtons(T.Overlay.overlay)
        rowFollower.target = findNamed(T.Overlay.overlay, "fileDialogListView")
        chooseCurrentRow()
    }
}
