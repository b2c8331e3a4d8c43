import QtQuick 2.12
import QtQuick.Window 2.12

// A three-page introduction.
Window {
    id: guide
    title: qsTr("%1 Quick Guide").arg(appWindow.appName)
    modality: Qt.ApplicationModal
    color: "#0073CF"
    width: 400
    height: appWindow.maximumHeight
    x: Screen.width / 2 - width / 2
    y: Screen.height / 2 - height / 2

    readonly property var pages: [
        { image: "launch_pic-1", title: "", message: "" },
        { image: "launch_pic-2", title: qsTr("Share Screen"), message: qsTr("choose a receiver from the list and click \"CONNECT\"") },
        { image: "launch_pic-4", title: qsTr("Enjoy"), message: qsTr("experience how %1 makes\n meeting and teaching easy and fun!").arg(appWindow.appName) }
    ]

    Item {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: guide.hide()
        Keys.onLeftPressed: if (pageView.currentIndex > 0) pageView.decrementCurrentIndex()
        Keys.onRightPressed: nextButton.clicked()

        ListView {
            id: pageView
            anchors.fill: parent
            orientation: ListView.Horizontal
            snapMode: ListView.SnapOneItem
            highlightRangeMode: ListView.StrictlyEnforceRange
            highlightMoveDuration: appWindow.animationMs(500)
            interactive: false
            model: guide.pages
            delegate: Rectangle {
                width: pageView.width
                height: pageView.height
                color: "#0073CF"
                Image {
                    width: parent.width
                    height: index === 0 ? parent.height : parent.height - 200
                    fillMode: Image.PreserveAspectFit
                    source: "../images/Preference/" + modelData.image + appWindow.fileSuffix
                }
                Text {
                    id: message
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 60
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - 40
                    height: 60
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: "white"
                    font.pixelSize: 18
                    text: modelData.message
                }
                Text {
                    anchors.bottom: message.top
                    anchors.bottomMargin: 10
                    anchors.horizontalCenter: parent.horizontalCenter
                    color: "white"
                    font.bold: true
                    font.pixelSize: 30
                    text: modelData.title
                }
            }
        }

        Item {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 60
            ImageButton {
                width: 60; height: 60
                objectName: "guidePrevious"
                visible: pageView.currentIndex > 0
                btnImgSrc: "../images/Preference/nav_btn_pre"
                accessibleName: qsTr("Previous")
                onClicked: pageView.decrementCurrentIndex()
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 20
                spacing: 15
                Repeater {
                    model: 3
                    Rectangle {
                        width: 10; height: 10; radius: 5
                        color: "white"
                        opacity: index === pageView.currentIndex ? 1 : 0.6
                    }
                }
            }
            ImageButton {
                id: nextButton
                objectName: "guideNext"
                anchors.right: parent.right
                width: 60; height: 60
                btnImgSrc: pageView.currentIndex === 2 ? "../images/Preference/nav_btn_done" : "../images/Preference/nav_btn_next"
                accessibleName: pageView.currentIndex === 2 ? qsTr("Done") : qsTr("Next")
                onClicked: {
                    if (pageView.currentIndex === 2)
                        guide.hide()
                    pageView.incrementCurrentIndex()
                }
            }
        }
    }
}
