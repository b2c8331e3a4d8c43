import QtQuick 2.12
import QtQuick.Window 2.12
import ClientInfo 1.0

// The top of the main window: who is connected and what is shared, above
// the mini panel with the list and sharing tool bars.
Item {
    id: controlPanel
    height: infoPanel.height + miniPanel.height
    state: "normal"
    // The height this panel has once its state's animation is over.
    readonly property int targetHeight: (state === "mini" ? 0 : 110) + miniPanel.height

    property alias miniPanel: miniPanel
    property alias menuButton: menuButton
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

    function restorePanel() {
        miniAfterFold = false
        state = "normal"
    }

    // The Window menu's Mini Panel item and its key fold and unfold alike.
    function toggleMiniPanel() {
        if (state === "mini")
            restorePanel()
        else
            minimizePanel()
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
                ScriptAction { script: { appWindow.idleFold = ""; appWindow.fitHeight() } }
            }
        },
        Transition {
            from: "mini"; to: "normal"
            SequentialAnimation {
                ScriptAction { script: { appWindow.idleFold = ""; appWindow.fitHeight() } }
                NumberAnimation { target: infoPanel; property: "height"; duration: appWindow.animationMs(500) }
            }
        }
    ]

    // Dragging anywhere on the panel moves the window; a right click opens
    // the program's menu.
    WindowDragArea {
        objectName: "headerArea"
        anchors.fill: parent
        window: appWindow
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: if (mouse.button === Qt.RightButton) appWindow.openMenu(null)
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

        ImageButton {
            id: menuButton
            objectName: "menuButton"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 6
            z: 1
            btnImgSrc: "../images/MainPanel/btn_menu"
            btnTips: qsTr("Menu")
            onClicked: {
                appWindow.tipString = ""
                appWindow.openMenu(menuButton)
            }
        }

        Row {
            visible: !appWindow.isConnecting
            anchors.centerIn: parent
            spacing: 10
            VectorImage {
                objectName: "logo"
                anchors.verticalCenter: parent.verticalCenter
                source: "../images/MainPanel/logo" + appWindow.fileSuffix
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: appWindow.appName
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
