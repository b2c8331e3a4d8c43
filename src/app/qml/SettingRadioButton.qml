import QtQuick 2.12

// One exclusive choice of the settings window. The page keeps the choice:
// a click or Space only reports it with clicked().
Item {
    id: root
    property bool checked: false
    property string text
    signal clicked()

    implicitWidth: dot.width + 6 + label.implicitWidth
    implicitHeight: Math.max(dot.height, label.implicitHeight)
    width: implicitWidth
    height: implicitHeight
    activeFocusOnTab: true

    Keys.onSpacePressed: if (enabled) clicked()

    Rectangle {
        id: dot
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        radius: 8
        color: "white"
        border.width: 1
        border.color: "#808080"
        Rectangle {
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: 4
            visible: root.checked
            color: "#20B8AB"
        }
    }
    Text {
        id: label
        anchors.left: dot.right
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: "black"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: if (root.enabled) root.clicked()
    }
    FocusFrame {}
}
