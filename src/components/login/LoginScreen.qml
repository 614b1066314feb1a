import QtQuick
import QtQuick.Controls.Basic
import QuorbixNet

// Sign-in screen, keyed "login".
Rectangle {
    objectName: "login"
    color: AppTheme.backgroundColor
}
