import QtQuick 2.12
import QtQuick.Window 2.12

// The end-user licence agreement, read only.
Window {
    id: eula
    width: 590
    height: 370
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    x: Screen.width / 2 - width / 2
    y: Screen.height / 2 - height / 2
    color: "#CCCCCC"
    title: qsTr("License Agreement")
    modality: Qt.ApplicationModal

    Item {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: eula.hide()
        Text {
            x: 6; y: 6
            text: qsTr("End User License Agreement:")
            font.pixelSize: 14
        }
        Rectangle {
            x: 6; y: 28
            width: 578; height: 333
            color: "white"
            Flickable {
                id: flick
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                contentHeight: eulaText.height
                TextEdit {
                    id: eulaText
                    width: flick.width
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.RichText
                    wrapMode: TextEdit.Wrap
                    text: ctrl.readEULA()
                }
            }
        }
    }
}
