import QtQuick 2.12
import QtQuick.Window 2.12
import ModerationStream 1.0

// One participant's stream: its latest picture, its name and, while the
// pointer or the keyboard focus is on it, what the moderator can do with it.
FocusScope {
    id: tile
    objectName: "streamTile_" + model.streamID
    activeFocusOnTab: true

    readonly property int layoutEqual: 0x80
    readonly property int layoutFocused: 200
    readonly property int layoutMaximized: 300

    readonly property string type: GridView.view && GridView.view.count > 1 ? "multiple" : "single"
    readonly property string ip: appWindow.moderatingReceiver ? appWindow.moderatingReceiver.ip : ""
    // The roles, by names no child item shadows.
    readonly property int streamStatus: model.status
    readonly property int streamMode: model.displayMode
    readonly property int streamId: model.streamID
    readonly property int streamClient: model.clientID
    readonly property bool playing: streamStatus === ModerationStream.PLAYING
    readonly property bool isOwn: streamClient === appWindow.moderationClientID
    readonly property bool controlsShown: hoverArea.containsMouse || tile.activeFocus
    property string deviceIcon: ""
    // Follows the role: every change of the row asks the provider again.
    property var currentThumbnail: model.thumbnail
    property int rowIndex: index

    signal removed(var rmIndex)

    function pickIcon() {
        var folder = "../images/ClientModeration/"
        var protocol = ctrl.getProtocolTypeByClientID(streamClient)
        if (protocol === ModerationStream.PT_AirPlay)
            return folder + "img_mdr_thum_airplay" + appWindow.fileSuffix
        if (protocol === ModerationStream.PT_ChromeCast)
            return folder + "img_mdr_thum_chromecast" + appWindow.fileSuffix
        switch (ctrl.getOSTypeByClientID(streamClient)) {
        case ModerationStream.OS_Windows: return folder + "img_mdr_thum_win" + appWindow.fileSuffix
        case ModerationStream.OS_Android: return folder + "img_mdr_thum_android" + appWindow.fileSuffix
        case ModerationStream.OS_iOS: return folder + "img_mdr_thum_ios" + appWindow.fileSuffix
        case ModerationStream.OS_Mac: return folder + "img_mdr_thum_mac" + appWindow.fileSuffix
        }
        return folder + "img_mdr_thumbnail" + appWindow.fileSuffix
    }

    // A stream without a picture yet keeps its device icon; asking the
    // provider then would only fail.
    function reloadPicture() {
        picture.source = ""
        // A row on its way out has no index.
        if (index >= 0 && String(model.thumbnail).indexOf("QImage(null)") < 0)
            picture.source = "image://thumbnails/" + index
    }

    Component.onCompleted: {
        deviceIcon = pickIcon()
        reloadPicture()
    }
    onCurrentThumbnailChanged: reloadPicture()
    onRowIndexChanged: reloadPicture()

    Item {
        id: pictureArea
        objectName: "streamPicture"
        x: (tile.width - width) / 2
        y: 12
        width: 192
        height: 108

        Image {
            anchors.fill: parent
            source: tile.deviceIcon
            sourceSize: Qt.size(192, 108)
        }
        Image {
            id: picture
            objectName: "streamThumbnail"
            anchors.fill: parent
            cache: false
            asynchronous: false
            fillMode: Image.PreserveAspectFit
        }
        // Playing on the receiver: a blue frame around the picture.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            color: "transparent"
            border.width: 3
            border.color: "#198eff"
            visible: tile.playing
        }
        FocusFrame {
            target: tile
            anchors.fill: pictureArea
            anchors.margins: -6
            visible: tile.Window.activeFocusItem === tile
        }

        // Covers the badge that sticks out at the corner as well. The
        // controls are inside it, so pointing at them keeps them shown.
        MouseArea {
            id: hoverArea
            anchors.fill: parent
            anchors.margins: -12
            hoverEnabled: true
            acceptedButtons: Qt.NoButton

            Item {
                id: controls
                objectName: "streamControls"
                x: 12
                y: 12
                width: pictureArea.width
                height: pictureArea.height
                visible: tile.controlsShown

                Rectangle {
                    anchors.fill: parent
                    color: "#343c42"
                    opacity: 0.8
                }
                ImageButton {
                    objectName: "streamPlay"
                    accessibleName: qsTr("Play")
                    anchors.centerIn: parent
                    visible: tile.streamStatus === ModerationStream.STOPPED
                    btnImgSrc: "../images/ClientModeration/btn_mdr_play"
                    onClicked: ctrl.startStream(tile.ip, tile.streamId, tile.layoutEqual)
                }
                ImageButton {
                    objectName: "streamStopSingle"
                    accessibleName: qsTr("Stop")
                    anchors.centerIn: parent
                    visible: tile.playing && tile.type === "single"
                    btnImgSrc: "../images/ClientModeration/btn_mdr_stop"
                    onClicked: ctrl.stopStream(tile.ip, tile.streamId)
                }
                Row {
                    anchors.centerIn: parent
                    visible: tile.streamStatus !== ModerationStream.STOPPED && tile.type === "multiple"
                    Item {
                        width: controls.width / 2
                        height: controls.height
                        visible: tile.streamMode === ModerationStream.FULL_SCREEN
                        ImageButton {
                            objectName: "streamEqual"
                            accessibleName: qsTr("Auto Layout")
                            anchors.centerIn: parent
                            btnImgSrc: "../images/ClientModeration/btn_mdr_auto"
                            onClicked: ctrl.startStream(tile.ip, tile.streamId, tile.layoutEqual)
                        }
                    }
                    Item {
                        width: controls.width / 2
                        height: controls.height
                        visible: tile.streamMode === ModerationStream.AUTO_SCREEN
                        ImageButton {
                            objectName: "streamMaximize"
                            accessibleName: qsTr("Full Screen")
                            anchors.centerIn: parent
                            btnImgSrc: "../images/ClientModeration/btn_mdr_full"
                            onClicked: ctrl.startStream(tile.ip, tile.streamId, tile.layoutMaximized)
                        }
                    }
                    Item {
                        width: controls.width / 2
                        height: controls.height
                        ImageButton {
                            objectName: "streamStop"
                            accessibleName: qsTr("Stop")
                            anchors.centerIn: parent
                            btnImgSrc: "../images/ClientModeration/btn_mdr_stop"
                            onClicked: ctrl.stopStream(tile.ip, tile.streamId)
                        }
                    }
                }
                // Disconnects the participant; the moderator cannot drop itself.
                Item {
                    id: disconnectBadge
                    objectName: "streamDisconnect"
                    x: -width / 2
                    y: -height / 2
                    width: 24
                    height: 24
                    visible: !tile.isOwn
                    activeFocusOnTab: true
                    function activate() { ctrl.closeStream(tile.ip, tile.streamId) }
                    Keys.onSpacePressed: activate()
                    Keys.onReturnPressed: activate()
                    Keys.onEnterPressed: activate()
                    Image {
                        anchors.fill: parent
                        source: "../images/MainPanel/List/btn_disconnect-hover" + appWindow.fileSuffix
                        sourceSize: Qt.size(24, 24)
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: disconnectBadge.activate()
                    }
                    FocusFrame {}
                }
            }
        }
    }

    Rectangle {
        id: nameLabel
        objectName: "streamName"
        anchors.top: pictureArea.bottom
        anchors.topMargin: 10
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(nameText.implicitWidth + 10, tile.width)
        height: 22
        radius: 4
        color: tile.playing ? "#0073cf" : "transparent"
        Text {
            id: nameText
            anchors.fill: parent
            anchors.leftMargin: 5
            anchors.rightMargin: 5
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            text: model.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: tile.playing ? "white" : "#343c42"
        }
    }
}
