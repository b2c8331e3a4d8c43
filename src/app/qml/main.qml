import QtQuick 2.12
import QtQuick.Window 2.12
import Qt.labs.platform 1.1 as Platform
import ClientInfo 1.0
import Device 1.0

// The main window: the control panel on top and the receiver list below it,
// which folds away while a receiver is connected. It holds the state that
// every panel shares and the rules for connecting, switching and quitting.
Window {
    id: appWindow
    objectName: "appWindow"
    title: appName
    width: 410
    height: maximumHeight
    // The height the panels are going to, not the one an animation has reached:
    // a bound taken mid-animation would cut the unfolded list short.
    maximumHeight: devicePanelHeight + controlPanel.targetHeight + 10
    x: Screen.width / 2 - width / 2
    color: "transparent"
    flags: Qt.FramelessWindowHint | Qt.NoDropShadowWindowHint | (isAlwaysOnTop ? Qt.WindowStaysOnTopHint : 0)
    visible: true

    // Off in the window tests, so every state is drawn at once and the same way.
    property bool animated: true
    function animationMs(ms) { return animated ? ms : 0 }

    // The program's name as the application object has it; texts that name
    // the program take it from here.
    readonly property string appName: Qt.application.name
    readonly property int devicePanelHeight: 500
    readonly property int recRadius: 5
    // Our own pictures are drawn as vectors; one file serves every density.
    readonly property string fileSuffix: ".svg"
    readonly property color standardBlue: "#20B8AB"
    readonly property color lightBlue: "#62CDC3"
    readonly property color darkGray: "#202020"
    readonly property color mediumGary: "#333333"
    readonly property color lightGray1: "#4D4D4D"
    readonly property color lightGray2: "#808080"
    readonly property color lightGray3: "#C0C0C0"
    readonly property color lightGray4: "#F1F1F1"

    property bool isConnecting: false
    property string currentReceiverName: ""
    property string currentReceiverLoginCode: ""
    property string loginTarget: ""
    property bool isSwitchMirroring: false
    property bool isSwitchPausedMirroring: false
    property string sharingVideoName: ""
    property bool isRFXv1: false
    property bool isRFXv2: true
    property bool is4To1Split: false
    property bool isModerationSupported: false
    property bool isDlnaSupported: false
    property bool isOneToManySupported: false
    property bool isModerating: false
    property var moderatingReceiver: null
    property int moderationClientID: -1
    property var moderationWindow: null
    property var moderationLogin: null
    property bool moderationWindowMinimized: false
    property var preferenceWindow: null
    property var warningWindow: null
    property bool isMirroringAlert: settingIsTrue("SHOW_MIRRORING_ALERT")
    property bool isAlwaysOnTop: settingIsTrue("APP_ALWAYS_ON_TOP")
    property bool isMute: settingIsFalse("ENABLE_AUDIO_MIRRORING")
    property point mouseGlobalPos
    // What an idle fold under way is folding: "list", "panel" or nothing.
    property string idleFold: ""
    // The program's menu is open (the desktop draws it outside the window).
    property bool menuOpen: false
    // Whether the pointer is over the window, as the hover last said. An open
    // menu holds the pointer, and the window never hears of it leaving
    // meanwhile: when the menu closes, the pointer's position says.
    property bool pointerIn: false
    property bool tipVisible: false
    property string tipString: ""

    property alias controlPanel: controlPanel
    property alias devicePanel: devicePanel
    property alias busyIndicator: busyIndicator

    // Stored switches come back as booleans or as the texts "true"/"false".
    function settingIsTrue(key) {
        var value = ctrl.getSettingsValue(key)
        return value === true || value === "true"
    }

    function settingIsFalse(key) {
        var value = ctrl.getSettingsValue(key)
        return value === false || value === "false"
    }

    // The window's height for the states the panels are in (or going to).
    function fitHeight() {
        height = controlPanel.targetHeight + (devicePanel.state === "show" ? devicePanelHeight : 0) + 10
    }

    function streamStopped() {
        return clientInfo.streamState === ClientInfo.STREAM_STOP
    }

    // One notice window serves every notice: each window keeps a render
    // thread and a drawing context for as long as it exists.
    function showWarningWindow(code, msg) {
        if (warningWindow) {
            warningWindow.hide()
        } else {
            var component = Qt.createComponent("WarningWindow.qml")
            if (component.status !== Component.Ready) {
                console.log("warning window: " + component.errorString())
                return
            }
            warningWindow = component.createObject(appWindow)
        }
        warningWindow.intentString = msg
        warningWindow.setWarningType(code)
        warningWindow.show()
        warningWindow.raise()
        warningWindow.requestActivate()
    }

    function showLoadingAnimation(isVisible) {
        busyIndicator.visible = isVisible
    }

    function loginDevice() {
        var count = currentReceivers.count
        if (count === 1) {
            showWarningWindow(ClientInfo.ONE2MANY_NOT_SUPPORT_VALDOR, "")
        } else if (count > 1) {
            showWarningWindow(count === 4 ? ClientInfo.ONE2MANY_MAXIMUM_CONFIRM : ClientInfo.ONE2MANY_SWITCH_CONFIRM, "")
        } else {
            ctrl.login(loginTarget)
            showLoadingAnimation(true)
        }
    }

    function disconnectionWarning() {
        if (isConnecting && !streamStopped()) {
            showWarningWindow(ClientInfo.APP_PROJECTIONG, "")
        } else {
            quitNow()
        }
    }

    // Logging out may take a while: the window goes first, so nothing shows
    // a connection that is being closed, and the quit is announced before it.
    function quitNow() {
        appWindow.hide()
        if (warningWindow)
            warningWindow.hide()
        Qt.quit()
        ctrl.logoutAll()
    }

    // The settings window, the moderation windows and the favourites views
    // are opened from here; their files are added with those windows.
    function showPreference(pageIndex) {
        console.log("showPreference, pageIndex = " + pageIndex)
        if (!preferenceWindow) {
            var component = Qt.createComponent("SettingWindow.qml")
            if (component.status !== Component.Ready) {
                console.log("settings window: " + component.errorString())
                return
            }
            preferenceWindow = component.createObject(appWindow)
        }
        if ("pageIndex" in preferenceWindow)
            preferenceWindow.pageIndex = pageIndex
        preferenceWindow.x = Screen.width / 2 - preferenceWindow.width / 2
        preferenceWindow.y = Screen.height / 2 - preferenceWindow.height / 2
        preferenceWindow.show()
        preferenceWindow.raise()
        preferenceWindow.requestActivate()
    }

    function showClientModeration() {
        if (!moderationWindow) {
            var component = Qt.createComponent("ModerationStreamList.qml")
            if (component.status !== Component.Ready) {
                console.log("moderation window: " + component.errorString())
                return
            }
            moderationWindow = component.createObject(null)
            moderationWindow.visibilityChanged.connect(function(visibility) {
                moderationWindowMinimized = visibility === Window.Minimized
            })
        }
        moderationWindow.show()
        moderationWindow.raise()
        moderationWindow.requestActivate()
    }

    function showModerationLogin() {
        if (!moderationLogin) {
            var component = Qt.createComponent("ModerationLogin.qml")
            if (component.status !== Component.Ready) {
                console.log("moderation login: " + component.errorString())
                return
            }
            moderationLogin = component.createObject(appWindow)
        }
        moderationLogin.show()
        moderationLogin.requestActivate()
    }

    function showAutoTestWindow() {
        var component = Qt.createComponent("AutoTestWindow.qml")
        if (component.status === Component.Ready) {
            preferenceWindow = component.createObject(appWindow)
            preferenceWindow.show()
        }
    }

    function showQuickGuideWindow() {
        var component = Qt.createComponent("QuickGuideWindow.qml")
        if (component.status === Component.Ready)
            component.createObject(appWindow).show()
    }

    function showEULA() {
        var component = Qt.createComponent("EULA.qml")
        if (component.status === Component.Ready)
            component.createObject(appWindow).show()
    }

    function reloadFavoriteList() {
        devicePanel.reloadFavoriteList()
    }

    function pointerOverWindow() {
        var at = ctrl.pointerPosition()
        return at.x >= appWindow.x && at.x < appWindow.x + appWindow.width
                && at.y >= appWindow.y && at.y < appWindow.y + appWindow.height
    }

    function onAppIdled() {
        console.log("onAppIdled")
        if (busyIndicator.visible || devicePanel.passcodeDialogVisible)
            return
        // A menu, the address offers or the proximity question are open
        // over or beside the list: folding would take it away under them.
        if (menuOpen || devicePanel.nearcueDialogVisible
                || (devicePanel.autoCompletionWindow && devicePanel.autoCompletionWindow.visible))
            return
        if (warningWindow && warningWindow.visibility === Window.Windowed)
            return
        if (currentReceivers.count === 0 || !appWindow.active)
            return
        // Folding moves the controls; never under the presenter's pointer.
        // The hover misses a pointer that came in over a control: the
        // pointer's own position decides too.
        if (pointerIn || pointerOverWindow())
            return
        if (devicePanel.state === "show") {
            idleFold = "list"
            devicePanel.state = "hide"
            return
        }
        if (controlPanel.state === "normal") {
            idleFold = "panel"
            controlPanel.state = "mini"
        }
    }

    // The pointer came in while an idle fold runs: the presenter is about to
    // click what is under it, so the fold stops and what it folded returns.
    function undoIdleFold() {
        var fold = idleFold
        idleFold = ""
        if (fold === "list" && devicePanel.state === "hide")
            devicePanel.state = "show"
        else if (fold === "panel" && controlPanel.state === "mini")
            controlPanel.state = "normal"
    }

    // The hover misses a pointer that comes in straight onto a control; its
    // position, looked at while the fold runs, does not.
    Timer {
        interval: 40
        repeat: true
        running: appWindow.idleFold !== ""
        onTriggered: if (appWindow.pointerOverWindow()) appWindow.undoIdleFold()
    }

    function setAlwaysOnTop(onTop) {
        isAlwaysOnTop = onTop
    }

    onIsConnectingChanged: {
        console.log("onIsConnectingChanged, isConnecting = " + isConnecting)
        if (!isConnecting) {
            controlPanel.state = "normal"
            controlPanel.showProjControlBar(false)
            devicePanel.state = "show"
            currentReceiverLoginCode = ""
        }
    }

    onClosing: {
        close.accepted = false
        disconnectionWarning()
    }

    Connections {
        target: ctrl
        function onNotifyEvent(eventCode, msg) {
            console.log("notify event: " + eventCode)
            appWindow.showLoadingAnimation(false)
            appWindow.showWarningWindow(eventCode, msg)
        }
        function onRequestShowAutotestingWindow() {
            appWindow.hide()
            appWindow.showAutoTestWindow()
        }
        function onOneToManySupportChanged(deviceIP, supported) {
            if (currentReceivers.count === 1 && currentReceivers.get(0).ip === deviceIP)
                appWindow.isOneToManySupported = supported
        }
    }

    Connections {
        target: currentReceivers
        function onCountChanged() {
            var count = currentReceivers.count
            console.log("currentReceivers onCountChanged, count = " + count)
            if (count === 0) {
                if (appWindow.isModerating && appWindow.moderationWindow)
                    appWindow.moderationWindow.logout()
                appWindow.isConnecting = false
            } else {
                appWindow.isConnecting = true
                var v1 = true, split = true, v2 = false
                for (var i = 0; i < count; ++i) {
                    var ip = currentReceivers.get(i).ip
                    v1 = v1 && ctrl.isConnectWithRFXv1(ip)
                    split = split && ctrl.is4to1SplitSupported(ip)
                    v2 = v2 || ctrl.isConnectWithRFXv2(ip)
                }
                appWindow.isRFXv1 = v1
                appWindow.is4To1Split = split
                appWindow.isRFXv2 = v2
                if (count > 1) {
                    appWindow.isModerationSupported = false
                    appWindow.isDlnaSupported = false
                    appWindow.isOneToManySupported = true
                    appWindow.currentReceiverName = qsTr("Multiple")
                } else {
                    var only = currentReceivers.get(0)
                    appWindow.isOneToManySupported = ctrl.isOneToManySupported(only.ip)
                    appWindow.currentReceiverName = only.name
                    appWindow.isModerationSupported = ctrl.isModerationSupported(only.ip)
                    appWindow.isDlnaSupported = ctrl.isDlnaSupported(only.ip)
                }
            }
            devicePanel.refreshDeviceList()
        }
    }

    // The keys of the program's menu; they work while it is closed too.
    Shortcut {
        sequence: "Alt+M"
        onActivated: appWindow.showMinimized()
    }
    Shortcut {
        sequence: "Shift+Ctrl+M"
        enabled: appWindow.isConnecting
        onActivated: controlPanel.toggleMiniPanel()
    }
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: appWindow.disconnectionWarning()
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: appWindow.showPreference(0)
    }

    // The desktop's keys for a window's menu, for a presenter without a
    // pointer: it drops from the header's button, or from the bar when the
    // panel is folded to it.
    Shortcut {
        sequences: ["F10", "Menu"]
        onActivated: appWindow.openMenu(controlPanel.state === "mini" ? controlPanel.miniPanel
                                                                       : controlPanel.menuButton)
    }

    function openMenu(target) {
        if (target)
            appMenu.open(target)
        else
            appMenu.open()
    }

    // The program's menu, opened from the header's menu button or by a right
    // click on the header. The desktop draws it, outside the narrow window.
    // Its keys are the Shortcuts above (shown after a tab in the item's text):
    // a menu item's own shortcut would make each key ambiguous.
    Platform.Menu {
        id: appMenu
        objectName: "appMenu"
        onAboutToShow: appWindow.menuOpen = true
        onAboutToHide: {
            appWindow.menuOpen = false
            appWindow.pointerIn = appWindow.pointerOverWindow()
        }

        Platform.Menu {
            objectName: "editMenu"
            title: qsTr("Edit")
            Platform.MenuItem {
                id: copyMenuItem
                text: qsTr("Copy") + "\tCtrl+C"
                enabled: devicePanel.hasSelectedText
                onTriggered: devicePanel.inputField.copy()
            }
            Platform.MenuItem {
                id: pasteMenuItem
                text: qsTr("Paste") + "\tCtrl+V"
                enabled: devicePanel.isFocusOnInputField
                onTriggered: devicePanel.inputField.paste()
            }
        }
        Platform.Menu {
            objectName: "viewMenu"
            title: qsTr("View")
            Platform.MenuItem {
                id: discoverMenuItem
                text: qsTr("Discover List")
                onTriggered: controlPanel.miniPanel.showDiscovery()
            }
            Platform.MenuItem {
                id: favoriteMenuItem
                text: qsTr("Favorites List")
                onTriggered: controlPanel.miniPanel.showFavorites()
            }
        }
        Platform.Menu {
            objectName: "controlsMenu"
            title: qsTr("Controls")
            Platform.MenuItem {
                text: qsTr("Disconnect")
                enabled: appWindow.isConnecting
                onTriggered: ctrl.logoutAll()
            }
            Platform.MenuSeparator {}
            Platform.MenuItem {
                id: playMenuItem
                text: clientInfo.streamState === ClientInfo.STREAM_START ? qsTr("Pause") : qsTr("Play")
                enabled: appWindow.isConnecting
                onTriggered: controlPanel.miniPanel.playOrPause()
            }
            Platform.MenuItem {
                id: stopMenuItem
                text: qsTr("Stop")
                enabled: appWindow.isConnecting && !appWindow.streamStopped()
                onTriggered: controlPanel.miniPanel.stopAction()
            }
            Platform.MenuSeparator {}
            Platform.Menu {
                objectName: "splitMenu"
                title: qsTr("Split Screen")
                visible: appWindow.isConnecting && (appWindow.isRFXv2 || appWindow.is4To1Split)
                Platform.MenuItem {
                    text: qsTr("Display on Full Screen")
                    enabled: appWindow.isConnecting
                    onTriggered: ctrl.setLayoutType(ClientInfo.FULL_SCREEN)
                }
                Platform.MenuItem {
                    text: qsTr("Display on Top-Left")
                    visible: !autoLayoutnMenuItem.visible
                    enabled: appWindow.isConnecting
                    onTriggered: ctrl.setLayoutType(ClientInfo.TOP_LEFT)
                }
                Platform.MenuItem {
                    text: qsTr("Display on Top-Right")
                    visible: !autoLayoutnMenuItem.visible
                    enabled: appWindow.isConnecting
                    onTriggered: ctrl.setLayoutType(ClientInfo.TOP_RIGHT)
                }
                Platform.MenuItem {
                    text: qsTr("Display on Bottom-Left")
                    visible: !autoLayoutnMenuItem.visible
                    enabled: appWindow.isConnecting
                    onTriggered: ctrl.setLayoutType(ClientInfo.BOTTOM_LEFT)
                }
                Platform.MenuItem {
                    text: qsTr("Display on Bottom-Right")
                    visible: !autoLayoutnMenuItem.visible
                    enabled: appWindow.isConnecting
                    onTriggered: ctrl.setLayoutType(ClientInfo.BOTTOM_RIGHT)
                }
                Platform.MenuItem {
                    id: autoLayoutnMenuItem
                    text: qsTr("Auto Layout")
                    visible: appWindow.isRFXv2
                    enabled: appWindow.isConnecting
                    onTriggered: ctrl.setLayoutType(ClientInfo.AUTO_LAYOUT)
                }
            }
            Platform.MenuItem {
                id: muteMenuItem
                text: qsTr("Mute")
                checkable: true
                checked: appWindow.isMute
                enabled: appWindow.isConnecting
                // The button's rule decides; the check follows isMute.
                onTriggered: {
                    checked = Qt.binding(function() { return appWindow.isMute })
                    controlPanel.miniPanel.muteAction()
                }
            }
        }
        Platform.Menu {
            objectName: "windowMenu"
            title: qsTr("Window")
            Platform.MenuItem {
                text: qsTr("Minimize") + "\tAlt+M"
                onTriggered: appWindow.showMinimized()
            }
            Platform.MenuItem {
                id: miniPanelMenuItem
                text: qsTr("Mini Panel") + "\tShift+Ctrl+M"
                checkable: true
                checked: controlPanel.state === "mini"
                enabled: appWindow.isConnecting
                onTriggered: {
                    checked = Qt.binding(function() { return controlPanel.state === "mini" })
                    controlPanel.toggleMiniPanel()
                }
            }
            Platform.MenuSeparator {}
            Platform.MenuItem {
                id: alwaysOnTopMenuItem
                text: qsTr("Always on Top")
                checkable: true
                checked: appWindow.isAlwaysOnTop
                onTriggered: appWindow.isAlwaysOnTop = checked
            }
        }
        Platform.Menu {
            objectName: "helpMenu"
            title: qsTr("Help")
            Platform.MenuItem {
                text: qsTr("About")
                onTriggered: appWindow.showPreference(4)
            }
            Platform.MenuItem {
                text: qsTr("Preferences") + "\tCtrl+,"
                onTriggered: appWindow.showPreference(0)
            }
            Platform.MenuItem {
                text: qsTr("Quit") + "\tCtrl+Q"
                onTriggered: appWindow.disconnectionWarning()
            }
        }
    }

    Item {
        id: content
        x: 5
        width: 400
        height: controlPanel.height + devicePanel.height

        // Whether the pointer is over the window, for the idle fold.
        HoverHandler {
            id: pointerInside
            onHoveredChanged: {
                appWindow.pointerIn = hovered
                if (hovered && appWindow.idleFold !== "")
                    appWindow.undoIdleFold()
            }
        }

        // A soft shadow below the content, 7 pixels down.
        Repeater {
            model: 4
            Rectangle {
                x: -index
                y: 7 - index + 1
                width: content.width + 2 * index
                height: content.height
                radius: appWindow.recRadius + index
                color: Qt.rgba(0, 0, 0, 0.05)
                visible: content.height > 0
            }
        }

        ControlPanel {
            id: controlPanel
            objectName: "controlPanel"
            width: parent.width
            z: 1
        }

        DevicePanel {
            id: devicePanel
            objectName: "devicePanel"
            anchors.top: controlPanel.bottom
            width: parent.width
            height: appWindow.devicePanelHeight
            enabled: !busyIndicator.visible && state === "show"
            clip: true
            state: "show"
            states: [
                State { name: "show"; PropertyChanges { target: devicePanel; height: appWindow.devicePanelHeight } },
                State { name: "hide"; PropertyChanges { target: devicePanel; height: 0 } }
            ]
            transitions: [
                Transition {
                    from: "show"; to: "hide"
                    SequentialAnimation {
                        NumberAnimation { property: "height"; duration: appWindow.animationMs(500) }
                        ScriptAction {
                            script: {
                                appWindow.idleFold = ""
                                appWindow.fitHeight()
                                devicePanel.hideDone = true
                                if (appWindow.isConnecting)
                                    controlPanel.showProjControlBar(true)
                            }
                        }
                    }
                },
                Transition {
                    from: "hide"; to: "show"
                    SequentialAnimation {
                        ScriptAction {
                            script: {
                                appWindow.idleFold = ""
                                devicePanel.hideDone = false
                                appWindow.fitHeight()
                            }
                        }
                        NumberAnimation { property: "height"; duration: appWindow.animationMs(500) }
                    }
                }
            ]
            onHeightChanged: appWindow.releaseResources()
        }

        Item {
            id: busyIndicator
            objectName: "busyIndicator"
            anchors.fill: devicePanel
            visible: false
            z: 2
            Rectangle {
                anchors.fill: parent
                color: "black"
                opacity: 0.3
                radius: appWindow.recRadius
            }
            // Swallows clicks while a login runs.
            MouseArea { anchors.fill: parent }
            // On a plate of its own: the dots never cross the list's text.
            Rectangle {
                objectName: "busyPlate"
                anchors.centerIn: parent
                width: 72
                height: 72
                radius: 10
                color: appWindow.darkGray
                BusySpinner {
                    objectName: "busySpinner"
                    anchors.centerIn: parent
                    running: busyIndicator.visible
                }
            }
        }
    }

    Window {
        id: tipWindow
        flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
        width: tipRect.width
        height: 20
        x: appWindow.mouseGlobalPos.x - width / 2
        y: appWindow.mouseGlobalPos.y + 15
        visible: false
        color: appWindow.lightGray4
        Rectangle {
            id: tipRect
            width: appWindow.tipString === "" ? 0 : tipText.implicitWidth + 5
            height: 20
            color: appWindow.lightGray4
            state: appWindow.tipVisible && appWindow.tipString !== "" ? "show" : "hide"
            states: [ State { name: "show" }, State { name: "hide" } ]
            onStateChanged: {
                if (state === "show") {
                    tipTimer.restart()
                } else {
                    tipTimer.stop()
                    tipWindow.visible = false
                }
            }
            Text {
                id: tipText
                anchors.centerIn: parent
                text: appWindow.tipString
                textFormat: Text.PlainText
                font.pixelSize: 9
                color: "black"
            }
        }
        Timer {
            id: tipTimer
            interval: 1000
            onTriggered: if (tipRect.state === "show") tipWindow.visible = true
        }
    }

    onTipStringChanged: if (tipString === "") tipVisible = false
}
