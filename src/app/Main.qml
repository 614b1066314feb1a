import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    objectName: "rootWindow"
    title: "quorbixnet"
    width: 1280
    height: 800
    visible: true
}
