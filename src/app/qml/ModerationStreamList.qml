import QtQuick 2.12
import QtQuick.Window 2.12

// The moderator window: one tile per participant stream of the moderated
// receiver, and the actions on all of them. It lives from the accepted
// password until the moderator logs out.
Window {
    id: moderatorWindow
    objectName: "moderatorWindow"
    title: qsTr("Moderator")
    minimumWidth: 764
    minimumHeight: 530
    width: 764
    height: 530
    x: Screen.width / 2 - width / 2
    y: Screen.height / 2 - height / 2
    color: "transparent"
    flags: Qt.Window | Qt.FramelessWindowHint

    readonly property int logoutWarning: 0
    readonly property int turnOffWarning: 1
    readonly property int disconnectAllWarning: 2
    property int warningTypeCode: logoutWarning
    property var confirmBox: null
    property alias userCount: streamGrid.count
    readonly property bool isMac: Qt.platform.os === "osx"
    readonly property bool isFilled: !fillButton.visible
    property rect storedGeometry

    readonly property string receiverIP: appWindow.moderatingReceiver ? appWindow.moderatingReceiver.ip : ""
    readonly property string receiverName: appWindow.moderatingReceiver ? appWindow.moderatingReceiver.name : ""

    function logout() {
        ctrl.stopModeration(receiverIP)
        appWindow.isModerating = false
        if (confirmBox)
            confirmBox.destroy()
        moderatorWindow.hide()
        moderatorWindow.destroy()
    }

    function disconnectAll() {
        var rows = moderationStreamListModel.rowCount()
        var streams = []
        for (var i = 0; i < rows; ++i) {
            var stream = moderationStreamListModel.get(i)
            if (stream.clientID !== appWindow.moderationClientID)
                streams.push(stream.streamID)
        }
        // Collected first: closing may take rows out of the model.
        for (var j = 0; j < streams.length; ++j)
            ctrl.closeStream(receiverIP, streams[j])
    }

    function askConfirmation(kind) {
        if (confirmBox)
            confirmBox.destroy()
        var component = Qt.createComponent("WarningWindow.qml")
        if (component.status !== Component.Ready) {
            console.log("moderator confirmation: " + component.errorString())
            return
        }
        warningTypeCode = kind
        confirmBox = component.createObject(moderatorWindow)
        confirmBox.objectName = "moderatorConfirm"
        confirmBox.leftBtnString = qsTr("Cancel")
        if (kind === logoutWarning) {
            confirmBox.messageTitle = qsTr("Moderator Logout")
            confirmBox.messageInfo = qsTr("Log out and close the moderator window.")
            confirmBox.rightBtnString = qsTr("Logout")
        } else if (kind === turnOffWarning) {
            confirmBox.messageTitle = qsTr("Turn Off Moderation")
            confirmBox.messageInfo = qsTr("Close the moderator window and turn moderation off.")
            confirmBox.rightBtnString = qsTr("Logout")
        } else {
            confirmBox.messageTitle = qsTr("Disconnect All Other Users")
            confirmBox.messageInfo = qsTr("Disconnect all users except youself (moderator).")
            confirmBox.rightBtnString = qsTr("Done")
        }
        confirmBox.rightBtnClicked.connect(function() {
            if (warningTypeCode === disconnectAllWarning)
                moderatorWindow.disconnectAll()
            else
                moderatorWindow.logout()
        })
        confirmBox.x = moderatorWindow.x + (moderatorWindow.width - confirmBox.width) / 2
        confirmBox.y = moderatorWindow.y + (moderatorWindow.height - confirmBox.height) / 2
        confirmBox.show()
        confirmBox.raise()
        confirmBox.requestActivate()
    }

    function fillScreen() {
        storedGeometry = Qt.rect(x, y, width, height)
        x = -1
        y = 0
        width = Screen.width + 2
        height = Screen.height
        fillButton.visible = false
    }

    function restoreGeometry() {
        x = storedGeometry.x
        y = storedGeometry.y
        width = storedGeometry.width
        height = storedGeometry.height
        fillButton.visible = true
    }

    Component.onDestruction: {
        if (appWindow.moderationWindow === moderatorWindow) {
            appWindow.moderationWindow = null
            appWindow.moderationWindowMinimized = false
        }
    }

    Rectangle {
        id: background
        anchors.fill: parent
        color: appWindow.lightGray4
        radius: appWindow.recRadius
        clip: true
        focus: true
        Keys.onEscapePressed: infoPopup.visible = false

        // Title bar: drags the window, holds the window buttons.
        Rectangle {
            id: titleBar
            width: parent.width
            height: 30
            color: appWindow.standardBlue
            radius: appWindow.recRadius
            // Square lower corners.
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: appWindow.recRadius
                color: appWindow.standardBlue
            }
            WindowDragArea {
                id: dragArea
                anchors.fill: parent
                window: moderatorWindow
                enabled: !moderatorWindow.isFilled && moderatorWindow.visibility !== Window.FullScreen
            }
            Text {
                anchors.centerIn: parent
                text: moderatorWindow.title
                color: "white"
                font.pixelSize: 14
            }
            Row {
                id: windowButtons
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: moderatorWindow.isMac ? parent.left : undefined
                anchors.right: moderatorWindow.isMac ? undefined : parent.right
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: moderatorWindow.isMac ? 2 : 6
                layoutDirection: moderatorWindow.isMac ? Qt.LeftToRight : Qt.RightToLeft
                readonly property string prefix: "../images/ClientModeration/window_btn_" + (moderatorWindow.isMac ? "mac_" : "win_")

                ImageButton {
                    id: closeButton
                    objectName: "moderatorClose"
                    accessibleName: qsTr("Close")
                    btnImgSrc: windowButtons.prefix + "close"
                    onClicked: moderatorWindow.askConfirmation(moderatorWindow.turnOffWarning)
                }
                ImageButton {
                    objectName: "moderatorMinimize"
                    accessibleName: qsTr("Minimize")
                    btnImgSrc: windowButtons.prefix + "minimize"
                    onClicked: moderatorWindow.showMinimized()
                }
                // On macOS the pair switches true full screen, elsewhere it fills the screen.
                ImageButton {
                    id: fillButton
                    objectName: "moderatorFill"
                    accessibleName: qsTr("Full Screen")
                    btnImgSrc: windowButtons.prefix + "fullscreen"
                    visible: !moderatorWindow.isMac || moderatorWindow.visibility !== Window.FullScreen
                    onClicked: {
                        if (moderatorWindow.isMac)
                            moderatorWindow.showFullScreen()
                        else
                            moderatorWindow.fillScreen()
                    }
                }
                ImageButton {
                    objectName: "moderatorRestore"
                    accessibleName: qsTr("Exit Full Screen")
                    btnImgSrc: windowButtons.prefix + "exit_fullscreen"
                    visible: moderatorWindow.isMac ? moderatorWindow.visibility === Window.FullScreen : !fillButton.visible
                    onClicked: {
                        if (moderatorWindow.isMac)
                            moderatorWindow.showNormal()
                        else
                            moderatorWindow.restoreGeometry()
                    }
                }
            }
        }

        // Tool bar: the receiver, its connection details and the actions on everyone.
        Rectangle {
            id: toolBar
            anchors.top: titleBar.bottom
            width: parent.width
            height: 50
            color: appWindow.darkGray
            // Its pop-up lies over the tiles.
            z: 1

            Text {
                id: receiverName
                objectName: "moderatorReceiverName"
                anchors.left: parent.left
                anchors.leftMargin: 28
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, disconnectAllButton.x - x - infoButton.width - 40)
                text: moderatorWindow.receiverName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: "#F3F3F3"
                font.pixelSize: 18
            }
            ImageButton {
                id: infoButton
                objectName: "moderatorInfo"
                accessibleName: qsTr("Connection details")
                anchors.left: receiverName.right
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                btnImgSrc: "../images/ClientModeration/btn_nav_info"
                onClicked: infoPopup.visible = !infoPopup.visible
            }
            // Connection details of the receiver; fades away on its own.
            Item {
                id: infoPopup
                objectName: "moderatorInfoPopup"
                x: infoButton.x + infoButton.width / 2 - 30
                y: toolBar.height + 4
                width: Math.max(220, infoColumn.width + 30)
                height: infoColumn.height + 24
                visible: false
                z: 5
                // The login code stays hidden until the presenter asks: this
                // screen may well be the one the receiver shows.
                property bool codeRevealed: false

                onVisibleChanged: {
                    if (visible) {
                        fade.stop()
                        opacity = 1
                        codeRevealed = false
                        hideTimer.restart()
                    } else {
                        hideTimer.stop()
                        codeRevealed = false
                    }
                }
                Keys.onEscapePressed: visible = false

                Timer {
                    id: hideTimer
                    interval: 3000
                    onTriggered: fade.start()
                }
                SequentialAnimation {
                    id: fade
                    NumberAnimation { target: infoPopup; property: "opacity"; to: 0; duration: 1000 }
                    ScriptAction {
                        script: {
                            infoPopup.visible = false
                            infoPopup.opacity = 1
                        }
                    }
                }

                // Pointer up to the info button.
                Rectangle {
                    x: 30 - width / 2
                    y: -width / 2 + 2
                    width: 12
                    height: 12
                    rotation: 45
                    color: "white"
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: "white"
                    border.color: appWindow.lightGray3
                    MouseArea { anchors.fill: parent; onClicked: hideTimer.restart() }
                }
                Column {
                    id: infoColumn
                    x: 15
                    y: 12
                    spacing: 8
                    Item {
                        id: codeLine
                        objectName: "moderatorCode"
                        visible: appWindow.currentReceiverLoginCode !== ""
                        width: codeText.implicitWidth
                        height: codeText.implicitHeight
                        activeFocusOnTab: visible
                        Text {
                            id: codeText
                            objectName: "moderatorCodeText"
                            text: qsTr("Code: ") + (infoPopup.codeRevealed ? appWindow.currentReceiverLoginCode
                                                                            : appWindow.currentReceiverLoginCode.replace(/./g, "\u2022"))
                            textFormat: Text.PlainText
                            font.pixelSize: 21
                            color: appWindow.mediumGary
                        }
                        function reveal() {
                            infoPopup.codeRevealed = !infoPopup.codeRevealed
                            hideTimer.restart()
                        }
                        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: codeLine.reveal() }
                        Keys.onSpacePressed: reveal()
                        Keys.onReturnPressed: reveal()
                        Keys.onEnterPressed: reveal()
                        onActiveFocusChanged: if (activeFocus) hideTimer.restart()
                        FocusFrame {}
                    }
                    Text {
                        objectName: "moderatorIP"
                        text: qsTr("IP: ") + moderatorWindow.receiverIP
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: "#4B545B"
                    }
                    Item {
                        id: showInfoButton
                        objectName: "moderatorShowInfo"
                        width: showInfoText.implicitWidth + 24
                        height: 26
                        activeFocusOnTab: true
                        readonly property bool lit: showInfoMouse.containsMouse || activeFocus
                        function activate() { ctrl.showDeviceInfo(moderatorWindow.receiverIP) }
                        Keys.onSpacePressed: activate()
                        Keys.onReturnPressed: activate()
                        Keys.onEnterPressed: activate()
                        onActiveFocusChanged: if (activeFocus) hideTimer.restart()
                        Rectangle {
                            anchors.fill: parent
                            radius: height / 2
                            color: "transparent"
                            border.width: 1
                            border.color: showInfoButton.lit ? "#0098FF" : "#6F7373"
                        }
                        Text {
                            id: showInfoText
                            anchors.centerIn: parent
                            text: qsTr("Show Connection Info")
                            font.pixelSize: 13
                            color: showInfoButton.lit ? "#0098FF" : "#4B545B"
                        }
                        MouseArea {
                            id: showInfoMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: showInfoButton.activate()
                        }
                        FocusFrame {}
                    }
                }
            }
            TextButton {
                id: disconnectAllButton
                objectName: "moderatorDisconnectAll"
                anchors.right: logoutButton.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                height: 26
                txtSize: 13
                txtMargin: 14
                withBorder: true
                btnColor: "transparent"
                btnHoveredColor: "transparent"
                btnPressedColor: "transparent"
                txtColor: appWindow.lightGray4
                txtHoveredColor: appWindow.lightBlue
                btnString: qsTr("DISCONNECT All")
                onClicked: moderatorWindow.askConfirmation(moderatorWindow.disconnectAllWarning)
            }

            TextButton {
                id: logoutButton
                objectName: "moderatorLogout"
                anchors.right: parent.right
                anchors.rightMargin: 28
                anchors.verticalCenter: parent.verticalCenter
                height: 26
                txtSize: 13
                txtMargin: 14
                withBorder: true
                btnColor: "transparent"
                btnHoveredColor: "transparent"
                btnPressedColor: "transparent"
                txtColor: appWindow.lightGray4
                txtHoveredColor: appWindow.lightBlue
                btnString: qsTr("LOGOUT")
                onClicked: moderatorWindow.askConfirmation(moderatorWindow.logoutWarning)
            }
        }

        GridView {
            id: streamGrid
            objectName: "moderatorGrid"
            anchors.top: toolBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.topMargin: 42
            anchors.leftMargin: 48
            cellWidth: 238
            cellHeight: 168
            clip: true
            model: moderationStreamListModel
            delegate: ModerationStreamListDelegate {
                width: streamGrid.cellWidth
                height: streamGrid.cellHeight
            }
        }
    }
}
