import QtQuick 2.12
import ClientInfo 1.0

// The 50-pixel bar: the list tool bar ("main") or the sharing tool bar
// ("proj"), with the fold button of the receiver list on the left.
Rectangle {
    id: miniPanel
    state: "main"
    color: panelColor

    property color panelColor: appWindow.mediumGary
    property bool isMute: appWindow.isMute
    property var layoutSettingWindow: null
    property bool favoritesSelected: false
    readonly property bool videoStreaming: clientInfo.sharingType === ClientInfo.VIDEO_STREAM
    readonly property int streamState: clientInfo.streamState
    // A play, pause or stop button pressed from the keyboard hands the focus
    // to the button that takes its place.
    property bool focusFollowsState: false

    onStreamStateChanged: {
        if (!focusFollowsState)
            return
        focusFollowsState = false
        if (streamState === ClientInfo.STREAM_START)
            pauseButton.forceActiveFocus()
        else
            startButton.forceActiveFocus()
    }

    function forEachReceiver(action) {
        for (var i = 0; i < currentReceivers.count; ++i)
            action(currentReceivers.get(i).ip)
    }

    function startAction() {
        if (videoStreaming) {
            ctrl.setVideoPlayingState(ClientInfo.STREAM_START)
            return
        }
        if (streamState === ClientInfo.STREAM_PAUSE) {
            forEachReceiver(function(ip) { ctrl.resumeMirroring(ip) })
        } else if (streamState === ClientInfo.STREAM_STOP) {
            if (!appWindow.isMute)
                ctrl.switchAudioProjection()
            forEachReceiver(function(ip) { ctrl.startMirroring(ip) })
        }
        if (currentReceivers.count > 0 && appWindow.settingIsTrue("ENABLE_UOIP"))
            ctrl.setUoIP(true, currentReceivers.get(0).ip)
    }

    function pauseAction() {
        if (videoStreaming)
            ctrl.setVideoPlayingState(ClientInfo.STREAM_PAUSE)
        else
            forEachReceiver(function(ip) { ctrl.pauseMirroring(ip) })
    }

    function stopAction() {
        if (videoStreaming) {
            ctrl.setVideoPlayingState(ClientInfo.STREAM_STOP)
            return
        }
        forEachReceiver(function(ip) { ctrl.stopMirroring(ip) })
        if (appWindow.settingIsTrue("ENABLE_UOIP"))
            forEachReceiver(function(ip) { ctrl.setUoIP(false, ip) })
    }

    function playOrPause() {
        if (streamState === ClientInfo.STREAM_START)
            pauseAction()
        else
            startAction()
    }

    function muteAction() {
        if (!ctrl.isSwitchAudioDevice()) {
            appWindow.showWarningWindow(ClientInfo.DOWNLOAD_AUDIO_DRIVER, "")
            return
        }
        appWindow.isMute = !appWindow.isMute
        ctrl.setAudioProjecton(!appWindow.isMute)
    }

    function showDiscovery() {
        if (!favoritesSelected && devicePanel.state === "show")
            return
        favoritesSelected = false
        devicePanel.showFavorite(false)
        expandList()
        devicePanel.setSearchBarVisible(false)
    }

    function showFavorites() {
        if (favoritesSelected && devicePanel.state === "show")
            return
        favoritesSelected = true
        devicePanel.showFavorite(true)
        expandList()
        devicePanel.setSearchBarVisible(false)
    }

    // The list comes back with its own tool bar, whichever control unfolds it.
    function expandList() {
        if (devicePanel.state !== "show") {
            state = "main"
            devicePanel.clearSearch()
            devicePanel.state = "show"
        }
    }

    function toggleList() {
        if (devicePanel.state === "show") {
            if (devicePanel.passcodeDialogVisible)
                return
            devicePanel.state = "hide"
            devicePanel.setSearchBarVisible(false)
            devicePanel.clearManualLogin()
        } else {
            expandList()
        }
    }

    function openLayoutWindow() {
        if (layoutSettingWindow)
            return
        var component = Qt.createComponent("LayoutSettingWindow.qml")
        if (component.status !== Component.Ready) {
            console.log("layout window: " + component.errorString())
            return
        }
        layoutSettingWindow = component.createObject(appWindow)
        layoutSettingWindow.closed.connect(function() { miniPanel.layoutSettingWindow = null })
        layoutSettingWindow.show()
        layoutSettingWindow.requestActivate()
    }

    // The list shows what the bar selects from the start.
    Component.onCompleted: {
        favoritesSelected = ctrl.getSettingsValue("DEFAULT_DEVICE_LIST") === "Favorites"
        devicePanel.showFavorite(favoritesSelected)
    }

    Connections {
        target: ctrl
        function onMuteAudio() { miniPanel.muteAction() }
        function onHotkeyStartMirroring() {
            if (miniPanel.streamState !== ClientInfo.STREAM_START)
                miniPanel.startAction()
        }
        function onHotkeyPauseMirroring() { miniPanel.pauseAction() }
        function onHotkeyStopMirroring() { miniPanel.stopAction() }
        function onDlnaVideoReady(deviceIP, duration) { miniPanel.videoAnswered(duration) }
        function onDlnaVolumeChanged(volume) { volumePart.value = volume }
    }

    // The position of a video played on the receiver, along the top edge;
    // its times stand above the bar, over the information panel.
    Loader {
        id: seekBarLoader
        objectName: "seekBarLoader"
        z: 2
        width: parent.width
        active: miniPanel.videoStreaming
        // The length in seconds the receiver reported for the video handed to it.
        property int duration: 0
        sourceComponent: SeekBar {
            playPosition: clientInfo.videoProgress
            duration: seekBarLoader.duration
            onSeekPositionChanged: {
                appWindow.showLoadingAnimation(true)
                ctrl.seekDlnaVideo(seekPosition)
                appWindow.showLoadingAnimation(false)
            }
        }
    }

    // Plays a chosen video on every connected receiver. The receivers answer
    // one after another; the length the last one reports goes to the seek
    // bar. Nothing in the window opens the chooser yet.
    property int videoAnswersPending: 0
    property string videoFile: ""
    function playVideoFile(file) {
        videoFile = file
        videoAnswersPending = currentReceivers.count
        forEachReceiver(function(ip) { ctrl.setDlnaVideo(ip, file) })
    }
    function videoAnswered(duration) {
        if (videoAnswersPending <= 0)
            return
        videoAnswersPending -= 1
        if (videoAnswersPending > 0 || duration <= 0)
            return
        seekBarLoader.duration = duration
        ctrl.setVideoPlayingState(ClientInfo.STREAM_START)
        appWindow.sharingVideoName = videoFile.substring(videoFile.lastIndexOf("/") + 1, videoFile.lastIndexOf("."))
    }

    Loader {
        id: videoFileLoader
        objectName: "videoFileLoader"
        active: false
        source: "VideoFileDialog.qml"
        function open() {
            active = true
            if (item)
                item.open()
        }
        Connections {
            target: videoFileLoader.item
            function onAccepted() { miniPanel.playVideoFile(videoFileLoader.item.fileUrl.toString()) }
        }
    }

    // Left fifth: fold or unfold the receiver list; while the panel is
    // folded to the bar, the control that brings the header back.
    Item {
        id: foldPart
        width: parent.width / 5
        height: parent.height
        z: 1
        Row {
            anchors.centerIn: parent
            ImageButton {
                id: maximizeButton
                objectName: "maximizeButton"
                visible: controlPanel.state === "mini"
                btnImgSrc: "../images/MainPanel/MiniCtrlBar/header_btn_mini_maximize"
                btnTips: qsTr("Maximize")
                onClicked: {
                    appWindow.tipString = ""
                    controlPanel.restorePanel()
                }
            }
            ImageButton {
                id: foldButton
                objectName: "foldButton"
                btnImgSrc: devicePanel.state === "show" ? "../images/MainPanel/Search/nav_btn_collapse"
                                                        : "../images/MainPanel/Search/nav_btn_expand"
                btnTips: devicePanel.state === "show" ? qsTr("Collapse device list") : qsTr("Expand device list")
                onClicked: {
                    appWindow.tipString = ""
                    miniPanel.toggleList()
                }
            }
        }
    }

    Item {
        id: bars
        anchors.left: foldPart.right
        anchors.right: parent.right
        height: parent.height
        clip: true

        Row {
            id: listBar
            objectName: "listBar"
            width: parent.width
            height: parent.height
            enabled: miniPanel.state === "main"
            visible: y < bars.height
            Repeater {
                model: [
                    { name: "discoveryButton", img: "nav_btn_discovery", tip: qsTr("Discover receivers") },
                    { name: "favoritesButton", img: "nav_btn_fav", tip: qsTr("Favorites") },
                    { name: "refreshButton", img: "nav_btn_refresh", tip: qsTr("Refresh list") },
                    { name: "findButton", img: "nav_btn_find", tip: qsTr("Find in list") }
                ]
                Item {
                    width: listBar.width / 4
                    height: listBar.height
                    readonly property bool selected: index === 0 ? !miniPanel.favoritesSelected
                                                   : index === 1 ? miniPanel.favoritesSelected
                                                   : index === 3 ? devicePanel.searchBarVisible : false
                    ImageButton {
                        objectName: modelData.name
                        anchors.centerIn: parent
                        btnImgSrc: "../images/MainPanel/Search/" + modelData.img
                        btnTips: modelData.tip
                        isFocused: parent.selected
                        onClicked: {
                            appWindow.tipString = ""
                            switch (index) {
                            case 0: miniPanel.showDiscovery(); break
                            case 1: miniPanel.showFavorites(); break
                            case 2:
                                miniPanel.expandList()
                                devicePanel.setSearchBarVisible(false)
                                ctrl.refreshDeviceList()
                                break
                            case 3:
                                miniPanel.expandList()
                                devicePanel.setSearchBarVisible(!devicePanel.searchBarVisible)
                                break
                            }
                        }
                    }
                    VectorImage {
                        visible: index < 2 && parent.selected
                        anchors.bottom: parent.bottom
                        anchors.horizontalCenter: parent.horizontalCenter
                        source: "../images/MainPanel/Search/nav_highlight" + appWindow.fileSuffix
                    }
                }
            }
        }

        Item {
            id: projBar
            objectName: "projBar"
            width: parent.width
            height: parent.height
            y: parent.height
            visible: false
            enabled: miniPanel.state === "proj"
            readonly property real part: width / 7

            Item {
                id: layoutPart
                width: projBar.part
                height: parent.height
                visible: !miniPanel.videoStreaming
                ImageButton {
                    id: layoutButton
                    objectName: "layoutButton"
                    anchors.centerIn: parent
                    readonly property string splitImage: {
                        switch (clientInfo.layoutType) {
                        case ClientInfo.TOP_LEFT: return "btn_split_tl"
                        case ClientInfo.TOP_RIGHT: return "btn_split_tr"
                        case ClientInfo.BOTTOM_LEFT: return "btn_split_bl"
                        case ClientInfo.BOTTOM_RIGHT: return "btn_split_br"
                        default: return "btn_split_full"
                        }
                    }
                    btnImgSrc: "../images/MainPanel/Screen/" + (appWindow.isRFXv1 ? splitImage : "btn_layoutctr")
                    btnTips: appWindow.isRFXv1 ? "" : (clientInfo.layoutType === ClientInfo.FULL_SCREEN ? qsTr("Auto Layout")
                                                                                                         : qsTr("Full Screen"))
                    accessibleName: btnTips !== "" ? btnTips : qsTr("Layout")
                    enabled: !appWindow.isRFXv1 || appWindow.is4To1Split
                    onClicked: miniPanel.openLayoutWindow()
                }
            }

            Rectangle {
                id: volumePart
                objectName: "volumeSlider"
                visible: miniPanel.videoStreaming && miniPanel.streamState !== ClientInfo.STREAM_STOP
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: projBar.part * 2 - 20
                height: 4
                radius: 2
                color: appWindow.lightGray1
                property int value: 0
                onVisibleChanged: if (visible) value = ctrl.getDlnaVolume()
                activeFocusOnTab: true
                Keys.onLeftPressed: { value = Math.max(0, value - 5); ctrl.setDlnaVolume(value) }
                Keys.onRightPressed: { value = Math.min(100, value + 5); ctrl.setDlnaVolume(value) }
                Rectangle {
                    width: parent.width * parent.value / 100
                    height: parent.height
                    radius: 2
                    color: appWindow.standardBlue
                }
                Rectangle {
                    width: 14; height: 14; radius: 7
                    anchors.verticalCenter: parent.verticalCenter
                    x: parent.width * parent.value / 100 - 7
                    color: "white"
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -10
                    function valueAt(mx) { return Math.round(Math.max(0, Math.min(1, (mx - 10) / volumePart.width)) * 100) }
                    onPressed: volumePart.value = valueAt(mouse.x)
                    onPositionChanged: if (pressed) volumePart.value = valueAt(mouse.x)
                    onReleased: ctrl.setDlnaVolume(volumePart.value)
                }
                FocusFrame {}
            }

            Row {
                id: playRow
                anchors.left: layoutPart.right
                anchors.leftMargin: controlPanel.state === "mini" ? 10
                                    : miniPanel.streamState === ClientInfo.STREAM_STOP ? 69 : 43
                anchors.verticalCenter: parent.verticalCenter
                spacing: 27
                ImageButton {
                    id: startButton
                    objectName: "startButton"
                    visible: miniPanel.streamState !== ClientInfo.STREAM_START
                    btnImgSrc: "../images/MainPanel/btn_play"
                    // Paused, it resumes: named as the menu's item for the same action.
                    btnTips: miniPanel.streamState === ClientInfo.STREAM_PAUSE ? qsTr("Play") : qsTr("Start Mirroring")
                    onClicked: {
                        miniPanel.focusFollowsState = activeFocus
                        miniPanel.startAction()
                    }
                }
                ImageButton {
                    id: pauseButton
                    objectName: "pauseButton"
                    visible: miniPanel.streamState === ClientInfo.STREAM_START
                    btnImgSrc: "../images/MainPanel/btn_pause"
                    btnTips: qsTr("Pause")
                    onClicked: {
                        miniPanel.focusFollowsState = activeFocus
                        miniPanel.pauseAction()
                    }
                }
                ImageButton {
                    id: stopButton
                    objectName: "stopButton"
                    visible: miniPanel.streamState !== ClientInfo.STREAM_STOP
                    btnImgSrc: "../images/MainPanel/btn_stop"
                    btnTips: qsTr("Stop")
                    onClicked: {
                        miniPanel.focusFollowsState = activeFocus
                        miniPanel.stopAction()
                    }
                }
            }

            // Folded to the bar alone, it still says who is connected and what is shared.
            Column {
                objectName: "miniStatus"
                visible: controlPanel.state === "mini"
                anchors.left: playRow.right
                anchors.leftMargin: 15
                anchors.right: muteButton.left
                anchors.rightMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    objectName: "miniReceiverName"
                    width: parent.width
                    text: appWindow.sharingVideoName !== "" ? appWindow.sharingVideoName : appWindow.currentReceiverName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "white"
                    font.pixelSize: 13
                }
                Text {
                    objectName: "miniStatusText"
                    width: parent.width
                    text: controlPanel.statusText
                    elide: Text.ElideRight
                    color: appWindow.lightGray3
                    font.pixelSize: 11
                }
            }

            ImageButton {
                id: muteButton
                objectName: "muteButton"
                visible: !volumePart.visible
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                btnImgSrc: (appWindow.isMute || !ctrl.isSwitchAudioDevice()) ? "../images/MainPanel/Screen/btn_unmute"
                                                                              : "../images/MainPanel/Screen/btn_mute"
                btnTips: appWindow.isMute ? qsTr("Unmute") : qsTr("Mute")
                onClicked: miniPanel.muteAction()
            }
        }
    }

    states: [
        State { name: "main" },
        State { name: "proj" }
    ]
    transitions: [
        Transition {
            from: "main"; to: "proj"
            SequentialAnimation {
                ScriptAction { script: { projBar.visible = true; devicePanel.setSearchBarVisible(false) } }
                NumberAnimation { target: projBar; property: "y"; to: 0; duration: appWindow.animationMs(600) }
                NumberAnimation { target: listBar; property: "y"; to: -bars.height; duration: 0 }
            }
        },
        Transition {
            from: "proj"; to: "main"
            SequentialAnimation {
                ScriptAction { script: listBar.y = 0 }
                NumberAnimation { target: projBar; property: "y"; to: bars.height; duration: appWindow.animationMs(500) }
                ScriptAction { script: { projBar.visible = false; devicePanel.state = "show" } }
            }
        }
    ]
}
