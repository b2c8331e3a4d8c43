import QtQuick 2.8
import QtQuick.Window 2.2

// A first window: type a receiver's address, log in (with a code when the
// receiver asks for one), share the screen and disconnect.
Window {
    id: mainWindow
    objectName: "mainWindow"
    title: qsTr("Veylis")
    width: 420
    height: 320
    visible: true

    property string codeAddress: ""
    property string status: ""

    function onAppIdled() {}

    Connections {
        target: ctrl
        function onLoginSuccess(deviceIP, deviceName) { mainWindow.status = qsTr("Connected to %1").arg(deviceName) }
        function onLoginFail(deviceIP) { mainWindow.status = qsTr("Login failed: %1").arg(deviceIP) }
        function onLackCode(deviceIP, deviceName, isAlphabet) {
            mainWindow.codeAddress = deviceIP
            mainWindow.status = qsTr("%1 asks for its login code").arg(deviceName)
        }
        function onNotifyEvent(eventCode, msg) { mainWindow.status = qsTr("Notice %1 %2").arg(eventCode).arg(msg) }
    }

    Column {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        Row {
            spacing: 8
            Rectangle {
                width: 240; height: 28; border.color: "#888"
                TextInput {
                    id: addressInput
                    objectName: "addressInput"
                    anchors.fill: parent; anchors.margins: 5
                    clip: true
                    onAccepted: ctrl.login(text)
                }
            }
            Rectangle {
                width: 120; height: 28; color: connectArea.pressed ? "#ccc" : "#ddd"
                Text { anchors.centerIn: parent; text: qsTr("Connect") }
                MouseArea { id: connectArea; anchors.fill: parent; onClicked: ctrl.login(addressInput.text) }
            }
        }

        Row {
            spacing: 8
            visible: mainWindow.codeAddress !== ""
            Rectangle {
                width: 240; height: 28; border.color: "#888"
                TextInput {
                    id: codeInput
                    anchors.fill: parent; anchors.margins: 5
                    echoMode: TextInput.Password
                    onAccepted: { ctrl.loginWithCode(mainWindow.codeAddress, text); text = ""; mainWindow.codeAddress = "" }
                }
            }
            Text { text: qsTr("Login code, then Enter") }
        }

        Text {
            width: parent.width
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            text: mainWindow.status
        }

        ListView {
            width: parent.width
            height: 160
            model: currentReceivers
            spacing: 4
            delegate: Row {
                spacing: 8
                Text { width: 160; textFormat: Text.PlainText; elide: Text.ElideRight; text: name + " (" + ip + ")" }
                Rectangle {
                    width: 70; height: 24; color: "#ddd"
                    Text { anchors.centerIn: parent; text: qsTr("Share") }
                    MouseArea { anchors.fill: parent; onClicked: ctrl.startMirroring(ip) }
                }
                Rectangle {
                    width: 70; height: 24; color: "#ddd"
                    Text { anchors.centerIn: parent; text: qsTr("Stop") }
                    MouseArea { anchors.fill: parent; onClicked: ctrl.stopMirroring(ip) }
                }
                Rectangle {
                    width: 90; height: 24; color: "#ddd"
                    Text { anchors.centerIn: parent; text: qsTr("Disconnect") }
                    MouseArea { anchors.fill: parent; onClicked: ctrl.logout(ip) }
                }
            }
        }
    }
}
