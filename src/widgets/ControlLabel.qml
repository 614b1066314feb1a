import QtQuick
import QuorbixNet

// A control's label read as plain text: the toolkit's own labels read a text that looks like
// markup as rich text (and would load its images). The control's text and font, in the colour
// the style gives its label (`color`), clear of an indicator on the leading side.
Text {
    id: label
    required property Item control
    property real indicatorGap: 0
    textFormat: Text.PlainText
    text: control.text
    font: control.font
    color: control.palette.buttonText
    leftPadding: control.mirrored ? 0 : indicatorGap
    rightPadding: control.mirrored ? indicatorGap : 0
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    elide: Text.ElideRight
}
