import QtQuick 2.12

// The text button of the whole window. Space, Return and Enter click it when
// it has the keyboard focus.
Item {
    id: root
    property string btnString
    property bool isFocused: false
    property color btnPressedColor: appWindow.lightBlue
    property color btnHoveredColor: appWindow.standardBlue
    property color btnDisabledColor: appWindow.lightGray3
    property color btnColor: appWindow.lightGray2
    property color txtColor: appWindow.lightGray4
    property color txtHoveredColor: "white"
    property int btnRadius: 4
    property alias mouse: mouseArea
    property int txtSize: 16
    property int txtMargin: 20
    property bool withBorder: false
    signal clicked()

    width: label.implicitWidth + 2 * txtMargin
    height: 28
    activeFocusOnTab: true

    readonly property color currentBtnColor: !enabled ? btnDisabledColor
                                             : mouseArea.pressed ? btnPressedColor
                                             : (mouseArea.containsMouse || isFocused || activeFocus) ? btnHoveredColor
                                             : btnColor

    Keys.onSpacePressed: if (enabled) root.clicked()
    Keys.onReturnPressed: if (enabled) root.clicked()
    Keys.onEnterPressed: if (enabled) root.clicked()

    Rectangle {
        anchors.fill: parent
        radius: root.btnRadius
        color: root.currentBtnColor
        border.width: root.withBorder ? 1 : 0
        border.color: label.color
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.btnString
        textFormat: Text.PlainText
        font.pixelSize: root.txtSize
        color: root.withBorder ? (mouseArea.containsMouse ? root.txtHoveredColor : root.txtColor)
                               : (root.currentBtnColor === root.btnColor ? root.txtColor : root.txtHoveredColor)
    }
    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onEntered: root.isFocused = true
        onExited: root.isFocused = false
        onClicked: root.clicked()
    }
    FocusFrame {}
}
