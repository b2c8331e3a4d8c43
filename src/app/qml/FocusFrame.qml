import QtQuick 2.12

// The keyboard focus mark drawn around a control.
Rectangle {
    property Item target: parent
    anchors.fill: target
    anchors.margins: -2
    color: "transparent"
    radius: 4
    border.width: 2
    border.color: "#FFAC00"
    visible: target && target.activeFocus
}
