import QtQuick 2.12
import QtQuick.Window 2.12

// The result of an automatic test run; saving writes it with the logs.
Window {
    id: autoTest
    title: "Auto test"
    x: 0
    y: 0
    width: 400
    height: 600
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: "#f0f0f0"

    property string stringResult: ""
    property string stringLog: ""

    function saveResult() {
        stringLog += ctrl.getTestingResult()
        stringLog += "\n===Application===========================================================\n"
        stringLog += ctrl.getTestingAppLog()
        stringLog += "\nClose application"
        stringLog += "\n\n===Reflexon2ClientAll===================================================="
        stringLog += fileProxy.getFile("Reflexon2ClientAll.log")
        // The length in UTF-8 bytes, as the file proxy writes it.
        fileProxy.saveFile(stringLog, unescape(encodeURIComponent(stringLog)).length, "log.txt", "")
    }

    Connections {
        target: ctrl
        function onRequestChangeTestingResult() { autoTest.stringResult = ctrl.getTestingResult() }
        function onRequestSaveTestingResult() {
            console.log("onSaveResult")
            autoTest.saveResult()
            Qt.quit()
        }
    }

    Text {
        y: 20
        anchors.horizontalCenter: parent.horizontalCenter
        width: 350
        height: 500
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font.pixelSize: 14
        color: "black"
        text: autoTest.stringResult
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 35
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        spacing: 30
        Repeater {
            model: [ "Save", "Cancel" ]
            Rectangle {
                width: 150; height: 30; radius: 2
                color: "#d5d5d5"
                activeFocusOnTab: true
                function press() {
                    if (index === 0)
                        autoTest.saveResult()
                    autoTest.hide()
                    Qt.quit()
                }
                Keys.onSpacePressed: press()
                Keys.onReturnPressed: press()
                Text { anchors.centerIn: parent; text: modelData; color: "black" }
                MouseArea { anchors.fill: parent; onClicked: parent.press() }
                FocusFrame {}
            }
        }
    }
}
