import QtQuick

// Holds a Shape (its sourceComponent) and makes it again each time it enters a window. A popup
// takes its items out of the window when it closes; a Shape brought back gets a new, empty node
// that the software renderer then writes its old paths into, and the program crashes. A fresh
// Shape starts with an empty path list of its own and fills the new node whole.
Loader {
    id: host
    active: host.Window.window !== null
}
