import QtQuick 2.12
import QtQuick.Window 2.12
import ClientInfo 1.0

// An orange frame around the whole screen while it is shared. Every click
// passes through to the windows below.
Window {
    id: alert
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowTransparentForInput | Qt.NoDropShadowWindowHint
    color: "transparent"
    x: 0
    y: 0
    width: Screen.width + 1
    height: Screen.height

    Connections {
        target: appWindow
        function onIsMirroringAlertChanged() {
            if (appWindow.isMirroringAlert && clientInfo.streamState !== ClientInfo.STREAM_STOP)
                alert.show()
            else
                alert.hide()
        }
    }

    Repeater {
        model: [ { w: 6, c: "white" }, { w: 5, c: "#FFAC00" } ]
        Item {
            anchors.fill: parent
            Rectangle { width: parent.width; height: modelData.w; color: modelData.c }
            Rectangle { y: parent.height - modelData.w; width: parent.width; height: modelData.w; color: modelData.c }
            Rectangle { width: modelData.w; height: parent.height; color: modelData.c }
            Rectangle { x: parent.width - modelData.w; width: modelData.w; height: parent.height; color: modelData.c }
        }
    }
}
