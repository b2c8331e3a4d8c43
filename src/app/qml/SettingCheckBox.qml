import QtQuick 2.12

// A check box of the settings window. A click or Space toggles it and then
// emits clicked(), so a page can tell the user's change from a binding's.
Item {
    id: root
    property bool checked: false
    property string text
    property int fontSize: 14
    signal clicked()

    implicitWidth: box.width + 6 + label.implicitWidth
    implicitHeight: Math.max(box.height, label.implicitHeight)
    width: implicitWidth
    height: implicitHeight
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.5

    function toggle() {
        if (!enabled)
            return
        checked = !checked
        clicked()
    }

    Keys.onSpacePressed: toggle()

    Rectangle {
        id: box
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        radius: 3
        color: "white"
        border.width: 1
        border.color: "#808080"
        Text {
            anchors.centerIn: parent
            visible: root.checked
            text: "\u2713"
            font.pixelSize: 14
            font.bold: true
            color: "#20B8AB"
        }
    }
    Text {
        id: label
        anchors.left: box.right
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        textFormat: Text.PlainText
        font.pixelSize: root.fontSize
        color: "black"
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.toggle()
    }
    FocusFrame {}
}
