import QtQuick
import QtQuick.Dialogs
import QuorbixNet

// The toolkit's own file dialog, made only while a request is open (desktops without the portal's
// chooser). Its answer goes back to the request; closing it any other way is a cancel.
FileDialog {
    id: dialog
    objectName: "toolkitFileDialog"
    readonly property ToolkitFileDialog request: ViewContext.fileDialog
    title: request.title
    fileMode: request.saving ? FileDialog.SaveFile : (request.multiple ? FileDialog.OpenFiles : FileDialog.OpenFile)
    nameFilters: request.nameFilters
    currentFolder: request.folder
    selectedFile: request.proposedFile
    onAccepted: request.accept(request.saving || !request.multiple ? [selectedFile] : selectedFiles)
    onRejected: request.reject()
    Component.onCompleted: open()
}
