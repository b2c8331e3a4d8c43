import QtQuick 2.12
import QtQuick.Window 2.12
import ClientInfo 1.0

// The split-screen pop-up of the mini panel. Quarters are offered only when
// every connected receiver speaks the first protocol generation.
Window {
    id: layoutWindow
    objectName: "layoutWindow"
    flags: Qt.FramelessWindowHint | Qt.NoDropShadowWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    width: 200
    height: pointerSpace + list.height
    x: appWindow.x + 8
    y: appWindow.y + controlPanel.y + controlPanel.height - 15
    signal closed()

    readonly property int pointerSpace: 8
    readonly property var rows: appWindow.isRFXv1
        ? [ { icon: "ico_split_tl", label: qsTr("Top-Left"), value: ClientInfo.TOP_LEFT },
            { icon: "ico_split_tr", label: qsTr("Top-Right"), value: ClientInfo.TOP_RIGHT },
            { icon: "ico_split_bl", label: qsTr("Bottom-Left"), value: ClientInfo.BOTTOM_LEFT },
            { icon: "ico_split_br", label: qsTr("Bottom-Right"), value: ClientInfo.BOTTOM_RIGHT },
            { icon: "ico_split_full", label: qsTr("Full Screen"), value: ClientInfo.FULL_SCREEN } ]
        : [ { icon: "ico_autolayout", label: qsTr("Auto Layout"), value: ClientInfo.AUTO_LAYOUT },
            { icon: "ico_fullscreen", label: qsTr("Full Screen"), value: ClientInfo.FULL_SCREEN } ]

    function choose(value) {
        var layout = (value >= ClientInfo.TOP_LEFT && value <= ClientInfo.BOTTOM_RIGHT) || value === ClientInfo.AUTO_LAYOUT
                     ? value : ClientInfo.FULL_SCREEN
        clientInfo.layoutType = layout
        ctrl.setLayoutType(layout)
        finish()
    }

    function finish() {
        hide()
        closed()
        destroy()
    }

    onActiveChanged: if (!active && visible) finish()

    // The pointer towards the layout button; its lower half hides behind the list.
    Rectangle {
        x: 20
        y: layoutWindow.pointerSpace - height / 2 + 2
        width: 12
        height: 12
        rotation: 45
        color: "white"
        border.width: 1
        border.color: appWindow.lightGray3
    }

    ListView {
        id: list
        objectName: "layoutList"
        y: layoutWindow.pointerSpace
        width: parent.width
        height: count * 25 + 8
        topMargin: 4
        bottomMargin: 4
        interactive: false
        focus: true
        currentIndex: -1
        model: layoutWindow.rows
        keyNavigationEnabled: true
        Keys.onEscapePressed: layoutWindow.finish()
        Keys.onReturnPressed: if (currentIndex >= 0) layoutWindow.choose(model[currentIndex].value)
        Keys.onEnterPressed: if (currentIndex >= 0) layoutWindow.choose(model[currentIndex].value)
        Rectangle {
            z: -1
            anchors.fill: parent
            color: "white"
            radius: 3
            border.width: 1
            border.color: appWindow.lightGray3
        }
        // Covers the pointer's lower half and the border below it.
        Rectangle {
            z: -1
            x: 21
            y: 1
            width: 10
            height: 6
            color: "white"
        }
        delegate: Rectangle {
            objectName: "layoutRow_" + modelData.value
            width: list.width
            height: 25
            readonly property bool lit: rowArea.containsMouse || ListView.isCurrentItem
            color: lit ? appWindow.standardBlue : "white"
            Image {
                id: icon
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                source: "../images/MainPanel/Screen/split_menu/" + modelData.icon + (parent.lit ? "-w" : "")
                        + appWindow.fileSuffix
            }
            Text {
                anchors.left: icon.right
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.label
                color: parent.lit ? "white" : appWindow.mediumGary
                font.pixelSize: 14
            }
            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: layoutWindow.choose(modelData.value)
            }
        }
    }
}
