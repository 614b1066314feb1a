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
        if (request.saving) dialog.selectedFile = request.proposedFile  // an open names no file yet
        dialog.open()
        nameButtons(T.Overlay.overlay)
    }
}
