import QtQuick 2.12

// About: the program's icon, name and version.
Item {
    objectName: "aboutPage"

    Image {
        id: icon
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40
        width: 128
        height: 128
        sourceSize: Qt.size(128, 128)
        source: "../images/Preference/icon.svg"
    }
    Text {
        id: nameText
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: icon.bottom
        anchors.topMargin: 16
        text: settingWindow.appName
        font.pixelSize: 22
        color: "black"
    }
    Text {
        id: versionText
        objectName: "versionText"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: nameText.bottom
        anchors.topMargin: 6
        text: settingWindow.versionNumber
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: "#333333"
    }
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: versionText.bottom
        anchors.topMargin: 20
        width: parent.width - 80
        height: 1
        color: "#B7B7B7"
    }
}
