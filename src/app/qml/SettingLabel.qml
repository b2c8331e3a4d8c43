import QtQuick 2.12

// A label of the left column of a settings page: right-aligned against the
// column's edge.
Text {
    width: 160
    horizontalAlignment: Text.AlignRight
    font.pixelSize: 14
    color: "black"
}
