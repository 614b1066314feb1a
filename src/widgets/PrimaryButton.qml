import QtQuick
import QuorbixNet

// The main action of a screen: filled with the accent, its label in the colour that reads on it.
TVFocusedButton {
    filled: true
    fillColor: AppTheme.accent
    implicitHeight: AppTheme.controlHeight
}
