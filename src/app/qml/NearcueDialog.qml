import QtQuick 2.12

// Proximity detection found a receiver: offer to connect to it.
Item {
    id: dialog
    anchors.fill: parent

    property alias deviceName: nameText.text
    property string deviceIP
    signal cancel()

    function connect() {
        console.log("login: ip: " + deviceIP)
        appWindow.loginTarget = deviceIP
        appWindow.loginDevice()
        cancel()
    }

    onVisibleChanged: if (visible) connectButton.forceActiveFocus()
    Keys.onEscapePressed: cancel()

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: 0.4
        MouseArea { anchors.fill: parent }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 10
        anchors.verticalCenter: parent.verticalCenter
        height: 200
        color: appWindow.darkGray
        radius: 8
        Text {
            id: nameText
            objectName: "nearcueName"
            y: 30
            height: 50
            width: parent.width * 0.9
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            elide: Text.ElideRight
            font.pixelSize: 30
            color: "white"
        }
        Text {
            anchors.top: nameText.bottom
            anchors.topMargin: 10
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Detected")
            font.pixelSize: 18
            color: "white"
        }
        TextButton {
            id: connectButton
            objectName: "nearcueConnect"
            x: parent.width / 2 + 55 - width / 2
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            width: 100
            height: 40
            btnRadius: 2
            txtSize: 18
            btnString: qsTr("CONNECT")
            btnColor: Qt.rgba(32 / 255, 184 / 255, 171 / 255, 0.5)
            btnHoveredColor: appWindow.standardBlue
            txtColor: "white"
            onClicked: dialog.connect()
        }
        TextButton {
            objectName: "nearcueCancel"
            anchors.right: connectButton.left
            anchors.rightMargin: 10
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            width: 100
            height: 40
            btnRadius: 2
            txtSize: 18
            btnString: qsTr("CANCEL")
            btnColor: appWindow.lightGray2
            txtColor: "white"
            onClicked: dialog.cancel()
        }
    }
}
