import QtQuick 2.12
import QtQuick.Window 2.12
import ClientInfo 1.0

// The top of the main window: who is connected and what is shared, above
// the mini panel with the list and sharing tool bars.
Item {
    id: controlPanel
    height: infoPanel.height + miniPanel.height
    state: "normal"

    property alias miniPanel: miniPanel
    property var mirroringAlert: null
    property bool miniAfterFold: false
    property string statusText: qsTr("Ready")

    function showProjControlBar(isVisible) {
        miniPanel.state = isVisible ? "proj" : "main"
    }

    function minimizePanel() {
        if (devicePanel.state === "show") {
            miniAfterFold = true
            devicePanel.state = "hide"
        } else {
            state = "mini"
        }
    }

    function showMirroringAlert(isVisible) {
        if (!mirroringAlert)
            return
        if (isVisible && appWindow.isMirroringAlert)
            mirroringAlert.show()
        else if (!isVisible)
            mirroringAlert.hide()
    }

    function updateStatus() {
        switch (clientInfo.streamState) {
        case ClientInfo.STREAM_STOP:
            statusText = qsTr("Ready")
            showMirroringAlert(false)
            break
        case ClientInfo.STREAM_START:
            statusText = clientInfo.sharingType === ClientInfo.SCREEN_MIRROR ? qsTr("Screen Mirroring")
                                                                             : qsTr("Video Streaming")
            showMirroringAlert(true)
            break
        default:
            statusText = qsTr("Paused")
            showMirroringAlert(true)
            break
        }
    }

    Component.onCompleted: {
        var component = Qt.createComponent("MirroringAlert.qml")
        if (component.status === Component.Ready)
            mirroringAlert = component.createObject(null)
        updateStatus()
    }

    // The frame has no parent window, so nothing else ends it.
    Component.onDestruction: if (mirroringAlert) mirroringAlert.destroy()

    Connections {
        target: clientInfo
        function onStreamStateChanged() { controlPanel.updateStatus() }
    }
    Connections {
        target: devicePanel
        function onHideDoneChanged() {
            if (devicePanel.hideDone && controlPanel.miniAfterFold) {
                controlPanel.miniAfterFold = false
                controlPanel.state = "mini"
            }
        }
    }

    states: [
        State { name: "normal"; PropertyChanges { target: infoPanel; height: 110 } },
        State { name: "mini"; PropertyChanges { target: infoPanel; height: 0 } }
    ]
    transitions: [
        Transition {
            from: "normal"; to: "mini"
            SequentialAnimation {
                NumberAnimation { target: infoPanel; property: "height"; duration: appWindow.animationMs(500) }
                ScriptAction { script: appWindow.height = miniPanel.height + devicePanel.height + 10 }
            }
        },
        Transition {
            from: "mini"; to: "normal"
            SequentialAnimation {
                ScriptAction { script: appWindow.height = 110 + miniPanel.height + devicePanel.height + 10 }
                NumberAnimation { target: infoPanel; property: "height"; duration: appWindow.animationMs(500) }
            }
        }
    ]

    // Dragging anywhere on the panel moves the window.
    MouseArea {
        anchors.fill: parent
        property point pressedAt
        onPressed: {
            if (!appWindow.startSystemMove())
                pressedAt = Qt.point(mouse.x, mouse.y)
        }
        onPositionChanged: {
            if (pressed) {
                appWindow.x += mouse.x - pressedAt.x
                appWindow.y += mouse.y - pressedAt.y
            }
        }
    }

    Rectangle {
        id: infoPanel
        objectName: "infoPanel"
        width: parent.width
        height: 110
        clip: true
        color: Qt.rgba(32 / 255, 184 / 255, 171 / 255, 1)
        radius: appWindow.recRadius
        // Square lower corners: the mini panel follows right below.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: Math.min(parent.height, appWindow.recRadius)
            color: parent.color
        }

        Row {
            visible: !appWindow.isConnecting
            anchors.centerIn: parent
            spacing: 10
            Image {
                anchors.verticalCenter: parent.verticalCenter
                source: "../images/MainPanel/logo" + appWindow.fileSuffix
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Veylis")
                color: "white"
                font.pixelSize: 30
                font.bold: true
            }
        }

        Item {
            id: nameField
            visible: appWindow.isConnecting
            anchors.horizontalCenter: parent.horizontalCenter
            y: 22
            width: parent.width - 40
            height: 32
            clip: true
            Text {
                id: nameText
                objectName: "receiverNameText"
                readonly property string fullText: appWindow.sharingVideoName !== "" ? appWindow.sharingVideoName
                                                                                     : appWindow.currentReceiverName
                property bool sliding: false
                x: 0
                width: sliding ? implicitWidth : parent.width
                text: fullText
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                elide: sliding ? Text.ElideNone : Text.ElideRight
                color: "white"
                font.pixelSize: 25
                onFullTextChanged: {
                    sliding = false
                    x = 0
                    if (appWindow.animated && nameMeasure.implicitWidth > nameField.width) {
                        sliding = true
                        slide.restart()
                    }
                }
                SequentialAnimation {
                    id: slide
                    NumberAnimation {
                        target: nameText; property: "x"
                        to: nameField.width - nameMeasure.implicitWidth
                        duration: 2000
                    }
                    PauseAnimation { duration: 500 }
                    ScriptAction { script: { nameText.sliding = false; nameText.x = 0 } }
                }
            }
            Text {
                id: nameMeasure
                visible: false
                text: nameText.fullText
                textFormat: Text.PlainText
                font.pixelSize: 25
            }
        }
        Text {
            objectName: "statusText"
            visible: appWindow.isConnecting
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: nameField.bottom
            anchors.topMargin: 6
            text: controlPanel.statusText
            color: "white"
            font.pixelSize: 15
        }
    }

    MiniPanel {
        id: miniPanel
        objectName: "miniPanel"
        anchors.top: infoPanel.bottom
        width: parent.width
        height: 50
        enabled: !busyIndicator.visible
    }
}
