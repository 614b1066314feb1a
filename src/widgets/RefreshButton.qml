import QtQuick
import QuorbixNet

// The refresh control of the top bar: the refresh icon in the bar's larger box with its tooltip;
// while busy the icon turns and taps are ignored.
BarIconButton {
    property string tooltip
    glyph: "\u27F3"
    label: tooltip
    boxSize: AppTheme.barButtonBox
    glyphSize: AppTheme.barButtonIcon
}
