import QtQuick 2.8
import QtQuick.Window 2.2

Window {
    id: mainWindow
    objectName: "mainWindow"
    title: qsTr("Veylis")
    width: 400
    height: 300
    visible: true

    function onAppIdled() {}

    Text {
        anchors.centerIn: parent
        textFormat: Text.PlainText
        text: qsTr("Veylis")
    }
}
