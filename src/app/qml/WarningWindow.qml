import QtQuick 2.12
import QtQuick.Window 2.12
import ClientInfo 1.0

// One notice: a title, a message and up to two buttons chosen by the notice
// code. Texts that came from the network are shown as plain text.
Window {
    id: warningWindow
    objectName: "warningWindow"
    width: 460
    minimumHeight: 160
    // As tall as its text: the message, the check box and the buttons each
    // keep their own row, however long the message.
    height: fixedHeight > 0 ? fixedHeight
                            : Math.max(checkBoxVisible ? 260 : 220,
                                       messageText.y + messageText.height + (checkBoxVisible ? 40 : 0) + 70)
    x: Screen.width / 2 - width / 2
    y: Screen.height / 2 - height / 2
    modality: Qt.ApplicationModal
    // A dialog: a title and a close button, nothing to minimise or maximise.
    flags: Qt.Dialog | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    color: appWindow.mediumGary
    title: messageTitle

    property string messageTitle
    property string messageInfo
    property string leftBtnString
    property string rightBtnString
    property bool checkBoxVisible: false
    property bool progressVisible: false
    property alias progressValue: progressBar.value
    property string intentString
    property int warningCode: 0
    property int fixedHeight: 0

    signal leftBtnClicked()
    signal rightBtnClicked()

    function setWarningType(code) {
        console.log("setWarningType, code = " + code)
        // The window serves notice after notice: nothing of the last one stays.
        windowTimer.stop()
        checkBoxVisible = false
        checkBox.checked = false
        progressVisible = false
        progressBar.value = 0
        fixedHeight = 0
        warningCode = code
        var left = "", right = qsTr("OK"), title = qsTr("Warning"), msg = ""
        switch (code) {
        case ClientInfo.CONFERENCE_CONTROL:
            msg = qsTr("The projector is in conference mode. Only the conference admin can assign someone to project."); break
        case ClientInfo.WRONG_HOST_OR_IP:
            title = appWindow.appName
            msg = qsTr("Cannot find projector. Please check the IP address or Projector name.")
            appWindow.isSwitchMirroring = false
            appWindow.isSwitchPausedMirroring = false
            break
        case ClientInfo.RECEIVER_DISCONNECT:
            title = qsTr("Disconnected")
            msg = qsTr("You have been disconnected from %1. This may have been done by a moderator. If not, please check the status of that device.").arg(intentString)
            break
        case ClientInfo.RECEIVER_MODERATING:
            msg = qsTr("This is already a moderator %1 from %2 logged in.").arg(ctrl.getModertorName()).arg(ctrl.getModertorType()); break
        case ClientInfo.DUPLICATE_CONNECTION:
            msg = qsTr("The selected receiver is already connected."); break
        case ClientInfo.CONNECTION_FAILED:
            msg = qsTr("Cannot connect to the receiver.\nPlease check your network configuration and try again."); break
        case ClientInfo.COMPOSITION_FULL:
            msg = qsTr("Exceed the maximum number of screens allowed to be projected simultaneously."); break
        case ClientInfo.APP_PROJECTIONG:
            msg = qsTr("Projecting!\nAre you sure you want to close this application?")
            left = qsTr("Yes"); right = qsTr("No"); break
        case ClientInfo.AUTHENTICATION_FAILED:
            msg = qsTr("You cannot connect to this device."); break
        case ClientInfo.RECEIVER_NOT_TRUSTED:
            msg = qsTr("The certificate of the receiver at %1 is not trusted, so it was not connected: %2.\nIf you trust this receiver, choose the CA file of its certificate authority in Preferences, Advanced.").arg(intentString).arg(ctrl.getRefusal())
            break
        case ClientInfo.LOGIN_REFUSED:
            msg = qsTr("The receiver at %1 refused the login.").arg(intentString); break
        case ClientInfo.COMPANION_START_CONFIRM:
            title = qsTr("Share your screen?")
            msg = qsTr("A companion device asks to share your screen with the receiver at %1.").arg(intentString)
            left = qsTr("Share"); right = qsTr("Don't share"); break
        case ClientInfo.RECEIVER_LOGIN_SUGGESTION:
            title = qsTr("Connect?")
            msg = qsTr("This copy was prepared for the receiver at %1. Connect to it?").arg(intentString)
            left = qsTr("Connect"); right = qsTr("Not now"); break
        case ClientInfo.SOFTWARE_DOWNLOADING:
            title = qsTr("Downloading...")
            right = qsTr("Cancel")
            progressVisible = true
            progressBar.value = 0
            break
        case ClientInfo.SOFTWARE_NEW_VERSION_AVALIABLE:
            title = qsTr("New version available")
            msg = qsTr("A new version of %1 (%2) is available. Would you like to download it now?").arg(appWindow.appName).arg(intentString)
            checkBoxVisible = true
            left = qsTr("DOWNLOAD AND UPDATE"); right = qsTr("LATER"); break
        case ClientInfo.SOFTWARE_VERSION_UP_TO_DATE:
            title = qsTr("You're up-to-date!")
            msg = qsTr("%1 (%2) is currently the newest version available.").arg(appWindow.appName).arg(intentString); break
        case ClientInfo.SOFTWARE_UPDATE_FAILED:
            msg = qsTr("Software update failed."); break
        case ClientInfo.SOFTWARE_UPDATE_SUCCESS:
            title = qsTr("Download completed!"); right = ""; break
        case ClientInfo.SOFTWARE_UPDATE_CHECKING:
            title = qsTr("Checking for updates...")
            right = qsTr("Cancel")
            progressVisible = true
            break
        case ClientInfo.DOWNLOAD_EXTEND_DISPLAY_DRIVER:
            msg = qsTr("A video driver is required to enable virtual extended display. Would you like to download and install it?"); break
        case ClientInfo.DOWNLOAD_AUDIO_DRIVER:
            msg = qsTr("An audio driver is required to enable audio projection. Would you like to download and install it?"); break
        case ClientInfo.DOWNLOAD_UOIP_DRIVER:
            msg = qsTr("A driver is required to simulate remote USB as local device. Would you like to download and install it?")
            left = qsTr("Cancel"); break
        case ClientInfo.UOIP_LOADING:
            title = qsTr("Info"); msg = qsTr("Please wait!\nLoading USB HID device(s).")
            right = ""; fixedHeight = 160
            windowTimer.interval = 60000; windowTimer.start(); break
        case ClientInfo.UOIP_LOAD_FAILED:
            msg = qsTr("Loading USB HID device(s) failed.\nPlease check and try again."); break
        case ClientInfo.UOIP_REMOVING:
            title = qsTr("Info"); msg = qsTr("Please wait!\nRemoving USB HID device(s).")
            right = ""; fixedHeight = 160
            windowTimer.interval = 10000; windowTimer.start(); break
        case ClientInfo.UOIP_OVER_ATTACH_COUNT:
            msg = qsTr("\"Simulate as local USB\" will be disabled if multiple device screens are projected simultaneously."); break
        case ClientInfo.UOIP_UNKNOWN_FAILED:
            msg = qsTr("Unknow error!"); break
        case ClientInfo.UOIP_WAIT_INSTALLATION:
            title = qsTr("Info")
            msg = qsTr("Do not unplug the USB device. Wait for the USB device installation to complete."); break
        case ClientInfo.UOIP_SOCKET_FAILED:
            msg = qsTr("\"Simulate as local USB\" cannot work since the sender and receiver devices are not on the same subnet."); break
        case ClientInfo.HOTKEY_RENEW_COMFORMATION:
            msg = qsTr("This key combination is used by (%1), continue?").arg(intentString)
            left = qsTr("Cancel"); break
        case ClientInfo.STREAMING_ACTION_FAILED:
            msg = qsTr("Failed to execute this action."); break
        case ClientInfo.STREAMING_ACTION_TIMEOUT:
            msg = qsTr("Action timeout."); break
        case ClientInfo.STREAMING_ACTION_NOT_SUPPORT:
            msg = qsTr("The target device does not support this action."); break
        case ClientInfo.STREAMING_AUDIO_FORMAT_NOT_SUPPORT:
            msg = qsTr("Audio format or codec not supported."); break
        case ClientInfo.STREAMING_VIDEO_FORMAT_NOT_SUPPORT:
            msg = qsTr("Video format or codec not supported."); break
        case ClientInfo.STREAMING_NULL_RENDER:
            msg = qsTr("The target device may not exist or cannot be found."); break
        case ClientInfo.STREAMING_PENDING:
            msg = qsTr("Device busy. Can't execute the command at this moment."); break
        case ClientInfo.ONE2MANY_NOT_SUPPORT:
            title = qsTr("Connect to Multiple Devices")
            msg = qsTr("One of the devices does not support multiple display. Switch to this device?")
            left = qsTr("Cancel"); right = qsTr("Switch"); break
        case ClientInfo.ONE2MANY_SWITCH_CONFIRM:
            title = qsTr("Connect to Multiple Devices")
            msg = qsTr("You have selected a second receiver. Would you like to share content to multiple receivers or switch to this receiver?")
            left = qsTr("Multiple"); right = qsTr("Switch"); break
        case ClientInfo.ONE2MANY_CAPABILITY_LIMITATION:
            title = qsTr("Connect to Multiple Devices")
            msg = qsTr("The receiver has different capabilities than current one. Some functions might be disabled. Continue?")
            left = qsTr("Cancel"); right = qsTr("Yes"); break
        case ClientInfo.ONE2MANY_DISABLE_MODERATION:
            title = qsTr("Connect to Multiple Devices")
            msg = qsTr("Moderation will be turned off if you want to connect to a second receiver device. Do you want to continue?")
            left = qsTr("Cancel"); right = qsTr("Yes"); break
        case ClientInfo.ONE2MANY_DISABLE_VIDEO_STREAMING:
            title = qsTr("Connect to Multiple Devices")
            msg = qsTr("Video streaming wiil be disabled if you connect to a second receiver device. Do you want to continue?")
            left = qsTr("Cancel"); right = qsTr("Yes"); break
        case ClientInfo.ONE2MANY_DISABLE_MODERATION_AND_VIDEO_STREAMING:
            title = qsTr("Connect to Multiple Devices")
            msg = qsTr("Moderation and video streaming wiil be disabled if you connect to a second receiver device. Do you want to continue?")
            left = qsTr("Cancel"); right = qsTr("Yes"); break
        case ClientInfo.ONE2MANY_MAXIMUM_CONFIRM:
            title = qsTr("A Maximum of 4 Devices")
            msg = qsTr("If you connect to a 5th receiver device, the 4 currently connected devices will be disconnected. Do you want to continue?")
            left = qsTr("Cancel"); right = qsTr("Yes"); break
        case ClientInfo.ONE2MANY_AUDIO_SWITCH:
            title = qsTr("Disconnected")
            msg = qsTr("%1 is disconnected. Would you like the audio to be transmitted to %2?")
                  .arg(ctrl.getDisconnectAudioDeviceName()).arg(ctrl.getFirstDeviceName())
            left = qsTr("No"); right = qsTr("Yes"); break
        case ClientInfo.ONE2MANY_NOT_SUPPORT_VALDOR:
            msg = qsTr("Switch to this projector?")
            left = qsTr("OK"); right = qsTr("Cancel"); break
        case ClientInfo.OTHER_USERNAME_TOOLONG:
            msg = qsTr("The length of user name could not be larger than 63 characters."); break
        case ClientInfo.RECEIVER_DIFFERENT_CAPIBILITY:
            title = ""; right = ""; break
        default:
            console.log("Cannot find warning type.")
            title = ""; right = ""; break
        }
        messageTitle = title
        messageInfo = msg
        leftBtnString = left
        rightBtnString = right
        if (title === "" || code === ClientInfo.SOFTWARE_UPDATE_SUCCESS)
            Qt.callLater(closeAtOnce)
    }

    function closeAtOnce() {
        raise()
        hide()
    }

    // The screen share moves to the receiver chosen next.
    function switchReceiver() {
        if (clientInfo.sharingType === ClientInfo.SCREEN_MIRROR) {
            appWindow.isSwitchMirroring = true
            if (clientInfo.streamState === ClientInfo.STREAM_PAUSE)
                appWindow.isSwitchPausedMirroring = true
        }
        ctrl.logoutAll()
        appWindow.loginDevice()
    }

    function stopModeration() {
        ctrl.stopModeration(appWindow.moderatingReceiver ? appWindow.moderatingReceiver.ip : "")
        appWindow.isModerating = false
        if (appWindow.moderationWindow) {
            appWindow.moderationWindow.destroy()
            appWindow.moderationWindow = null
        }
    }

    function onRightButton() {
        hide()
        rightBtnClicked()
        switch (warningCode) {
        case ClientInfo.COMPANION_START_CONFIRM:
            ctrl.answerCompanionRequest(false)
            break
        case ClientInfo.RECEIVER_LOGIN_SUGGESTION:
            ctrl.answerReceiverSuggestion(false)
            break
        case ClientInfo.SOFTWARE_DOWNLOADING:
            ctrl.stopDownloadApp()
            break
        case ClientInfo.HOTKEY_RENEW_COMFORMATION:
            ctrl.confirmHotkey()
            break
        case ClientInfo.ONE2MANY_NOT_SUPPORT:
        case ClientInfo.ONE2MANY_SWITCH_CONFIRM:
        case ClientInfo.ONE2MANY_MAXIMUM_CONFIRM:
            switchReceiver()
            break
        case ClientInfo.ONE2MANY_AUDIO_SWITCH:
            ctrl.switchAudioProjection()
            break
        case ClientInfo.RECEIVER_DISCONNECT:
            if (appWindow.settingIsTrue("ENABLE_AUDIO_MIRRORING") && ctrl.getDisconnectAudioDeviceName() !== ""
                    && ctrl.getFirstDeviceName() !== "")
                appWindow.showWarningWindow(ClientInfo.ONE2MANY_AUDIO_SWITCH, "")
            break
        case ClientInfo.ONE2MANY_CAPABILITY_LIMITATION:
            ctrl.login(appWindow.loginTarget)
            appWindow.showLoadingAnimation(true)
            break
        case ClientInfo.ONE2MANY_DISABLE_MODERATION:
            stopModeration()
            appWindow.loginDevice()
            break
        case ClientInfo.ONE2MANY_DISABLE_VIDEO_STREAMING:
            ctrl.setVideoPlayingState(ClientInfo.STREAM_STOP)
            appWindow.loginDevice()
            break
        case ClientInfo.ONE2MANY_DISABLE_MODERATION_AND_VIDEO_STREAMING:
            stopModeration()
            ctrl.setVideoPlayingState(ClientInfo.STREAM_STOP)
            appWindow.loginDevice()
            break
        }
    }

    function onLeftButton() {
        hide()
        leftBtnClicked()
        switch (warningCode) {
        case ClientInfo.COMPANION_START_CONFIRM:
            ctrl.answerCompanionRequest(true)
            break
        case ClientInfo.RECEIVER_LOGIN_SUGGESTION:
            ctrl.answerReceiverSuggestion(true)
            break
        case ClientInfo.SOFTWARE_NEW_VERSION_AVALIABLE:
            ctrl.updateApp()
            appWindow.showWarningWindow(ClientInfo.SOFTWARE_DOWNLOADING, "")
            break
        case ClientInfo.APP_PROJECTIONG:
            appWindow.currentReceiverName = ""
            appWindow.quitNow()
            break
        case ClientInfo.ONE2MANY_SWITCH_CONFIRM:
            appWindow.showWarningWindow(ClientInfo.ONE2MANY_CAPABILITY_LIMITATION, "")
            break
        case ClientInfo.ONE2MANY_NOT_SUPPORT_VALDOR:
            switchReceiver()
            break
        }
    }

    Timer {
        id: windowTimer
        interval: 20000
        onTriggered: warningWindow.closeAtOnce()
    }
    // The bytes of the update download; a server that gives no length
    // leaves the bar where it is.
    Connections {
        target: ctrl
        function onDownloadProgress(received, total) {
            if (warningWindow.warningCode === ClientInfo.SOFTWARE_DOWNLOADING && total > 0)
                progressBar.value = Math.max(0, Math.min(1, received / total))
        }
        // The controller answered an unanswered question no; its notice goes.
        function onCompanionConfirmationClosed() {
            if (warningWindow.warningCode === ClientInfo.COMPANION_START_CONFIRM)
                warningWindow.closeAtOnce()
        }
        function onReceiverSuggestionClosed() {
            if (warningWindow.warningCode === ClientInfo.RECEIVER_LOGIN_SUGGESTION)
                warningWindow.closeAtOnce()
        }
    }

    Item {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: warningWindow.hide()

        Text {
            id: titleText
            objectName: "warningTitle"
            x: 30; y: 30
            width: parent.width - 60
            text: warningWindow.messageTitle
            textFormat: Text.PlainText
            color: "white"
            font.bold: true
            font.pixelSize: 30
            elide: Text.ElideRight
        }
        Text {
            id: messageText
            objectName: "warningMessage"
            anchors.top: titleText.bottom
            anchors.topMargin: 20
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 30
            anchors.rightMargin: 30
            text: warningWindow.messageInfo
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "white"
            opacity: 0.8
            font.pixelSize: 16
        }
        Item {
            id: checkBox
            objectName: "warningCheckBox"
            visible: warningWindow.checkBoxVisible
            anchors.top: messageText.bottom
            anchors.topMargin: 20
            x: 30
            width: box.width + 8 + checkLabel.implicitWidth
            height: 20
            property bool checked: false
            activeFocusOnTab: true
            Keys.onSpacePressed: checked = !checked
            Rectangle {
                id: box
                width: 16; height: 16
                anchors.verticalCenter: parent.verticalCenter
                radius: 2
                color: checkBox.checked ? appWindow.standardBlue : "transparent"
                border.color: "white"
                border.width: 1
            }
            Text {
                id: checkLabel
                anchors.left: box.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Do not ask me again.")
                color: "white"
                font.pixelSize: 14
            }
            MouseArea { anchors.fill: parent; onClicked: checkBox.checked = !checkBox.checked }
            FocusFrame {}
        }
        Rectangle {
            id: progressBar
            objectName: "warningProgress"
            property real value: 0
            visible: warningWindow.progressVisible
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 20
            anchors.verticalCenter: parent.verticalCenter
            height: 30
            radius: 5
            color: appWindow.lightGray2
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, progressBar.value))
                height: parent.height
                radius: 5
                color: appWindow.standardBlue
            }
        }
        TextButton {
            id: rightButton
            objectName: "warningRightButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 20
            height: 30
            btnColor: appWindow.standardBlue
            btnHoveredColor: appWindow.lightBlue
            btnString: warningWindow.rightBtnString
            visible: btnString !== ""
            focus: visible
            onClicked: warningWindow.onRightButton()
        }
        TextButton {
            id: leftButton
            objectName: "warningLeftButton"
            anchors.right: rightButton.visible ? rightButton.left : parent.right
            anchors.rightMargin: rightButton.visible ? 10 : 20
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 20
            height: 30
            btnColor: appWindow.standardBlue
            btnHoveredColor: appWindow.lightBlue
            btnString: warningWindow.leftBtnString
            visible: btnString !== ""
            onClicked: warningWindow.onLeftButton()
        }
    }
}
