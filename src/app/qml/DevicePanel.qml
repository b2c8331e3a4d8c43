import QtQuick 2.12
import QtQuick.XmlListModel 2.0
import ClientInfo 1.0

// The receiver panel: search bar, the two list pages (receivers, favourites),
// the typed-address bar and the code and proximity dialogs over them.
Rectangle {
    id: devicePanel
    color: appWindow.lightGray4
    radius: appWindow.recRadius

    property alias searchBarVisible: searchBar.visible
    property alias passcodeDialogVisible: passcodeDialog.visible
    property alias nearcueDialogVisible: nearcueDialog.visible
    property string inputFieldStr: ""
    property var autoCompletionWindow: null
    property alias isFocusOnInputField: inputField.activeFocus
    readonly property bool hasSelectedText: inputField.selectedText !== ""
    property bool hideDone: false
    property int currentPage: 0
    property alias favoriteListModel: favoriteListModel
    property alias inputField: inputField

    function setSearchBarVisible(isVisible) {
        if (isVisible) {
            var list = currentPage === 0 ? deviceList : favoriteList
            if (list.count > 0) {
                searchBar.visible = true
                searchField.forceActiveFocus()
            }
        } else {
            searchBar.visible = false
            searchField.focus = false
            searchField.text = ""
        }
    }

    function showPasscodeDialog(isVisible) { passcodeDialog.visible = isVisible }
    function showNaercueDialog(isVisible) { nearcueDialog.visible = isVisible }

    function isSearchingMode() {
        return searchBar.visible && searchField.text.trim() !== ""
    }

    function refreshSearchList() {
        if (isSearchingMode()) {
            (currentPage === 0 ? deviceList : favoriteList).search(searchField.text.trim())
        } else {
            deviceList.clearSerach()
            favoriteList.clearSerach()
        }
    }

    function clearSearch() { searchField.text = "" }

    function clearManualLogin() {
        addressHint.visible = true
        inputField.text = ""
    }

    function showFavorite(isVisible) { currentPage = isVisible ? 1 : 0 }

    function refreshDeviceList() {
        deviceList.refreshList()
        favoriteList.refreshList()
    }

    // Made on the first focus of the address field and kept; it shows itself
    // only while it has offers. The main window keeps the keyboard.
    function showAutoCompletionWindow() {
        if (autoCompletionWindow)
            return
        var component = Qt.createComponent("AutoCompletionWindow.qml")
        if (component.status !== Component.Ready)
            return
        autoCompletionWindow = component.createObject(inputField)
        appWindow.requestActivate()
    }

    function reloadFavoriteList() {
        console.log("reloadFavoriteList")
        favoriteListModel.reload()
    }

    function manualLogin() {
        var text = inputField.text.trim()
        if (text === "")
            return
        console.log("manualLogin input = " + text)
        if (currentReceivers.getDeviceIndexByName(text) >= 0) {
            var address = ctrl.getIPbyName(text)
            appWindow.showWarningWindow(currentReceivers.getDeviceIndexByIP(address) >= 0
                                        ? ClientInfo.DUPLICATE_CONNECTION : ClientInfo.CONNECTION_FAILED, "")
            return
        }
        if (currentReceivers.getDeviceIndexByIP(text) >= 0) {
            appWindow.showWarningWindow(ClientInfo.DUPLICATE_CONNECTION, "")
            return
        }
        appWindow.loginTarget = text
        appWindow.loginDevice()
        inputFieldStr = text
        addressHint.visible = true
    }

    function cancelPasscode() {
        passcodeDialog.visible = false
        appWindow.isSwitchMirroring = false
        appWindow.isSwitchPausedMirroring = false
        ctrl.disconnectByIP(appWindow.loginTarget)
    }

    XmlListModel {
        id: favoriteListModel
        source: ctrl.getFavoritesFileUrl()
        query: "/Favorites/Device"
        XmlRole { name: "name"; query: "Name/string()" }
        XmlRole { name: "ip"; query: "IP/string()" }
    }

    Connections {
        target: ctrl
        function onLoginSuccess(deviceIP, deviceName) {
            console.log("Login Success, deviceIP = " + deviceIP)
            console.log("Login Success, deviceName = " + deviceName)
            appWindow.showLoadingAnimation(false)
            passcodeDialog.visible = false
            appWindow.isConnecting = true
            passcodeDialog.clearCode()
            console.log("Login Success, inputFieldStr = " + devicePanel.inputFieldStr)
            if (devicePanel.inputFieldStr !== "" && (devicePanel.inputFieldStr === deviceIP
                                                     || devicePanel.inputFieldStr === deviceName))
                ctrl.updateAutoCompletionHistory(devicePanel.inputFieldStr)
            if (appWindow.isSwitchMirroring || clientInfo.sharingType === ClientInfo.SCREEN_MIRROR) {
                ctrl.startMirroring(deviceIP)
                if (appWindow.isSwitchPausedMirroring || clientInfo.streamState === ClientInfo.STREAM_PAUSE)
                    ctrl.pauseMirroring(deviceIP)
            }
            appWindow.isSwitchMirroring = false
            appWindow.isSwitchPausedMirroring = false
            ctrl.startMirroring_VALDOR(deviceIP)
            devicePanel.refreshSearchList()
        }
        // Said in the code dialog when it is open, in a notice otherwise.
        function onLoginFail(deviceIP) {
            appWindow.showLoadingAnimation(false)
            if (passcodeDialog.visible)
                passcodeDialog.showWrongMessage()
            else
                appWindow.showWarningWindow(ClientInfo.LOGIN_REFUSED, deviceIP)
        }
        function onLackCode(deviceIP, deviceName, isAlphabet) {
            appWindow.showLoadingAnimation(false)
            passcodeDialog.connectingName = deviceName
            passcodeDialog.deviceIP = deviceIP
            passcodeDialog.codeVaildator = isAlphabet ? /[0-9A-Za-z!?#]/ : /[0-9]/
            passcodeDialog.visible = true
        }
        function onNearcueDevice(deviceName, deviceIP) {
            nearcueDialog.deviceName = deviceName
            nearcueDialog.deviceIP = deviceIP
            nearcueDialog.visible = true
        }
    }

    Item {
        id: searchBar
        objectName: "searchBar"
        visible: false
        width: parent.width
        height: visible ? 50 : 0
        Rectangle {
            anchors.centerIn: parent
            width: parent.width * 2 / 3
            height: parent.height - 25
            radius: 5
            color: "white"
            border.width: 2
            border.color: searchField.activeFocus ? appWindow.lightBlue : appWindow.lightGray2
            TextInput {
                id: searchField
                objectName: "searchField"
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 25
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                font.pixelSize: 14
                selectByMouse: true
                onTextChanged: devicePanel.refreshSearchList()
                onActiveFocusChanged: console.log("Search text field focus changed: " + activeFocus)
                Keys.onEscapePressed: { text = ""; focus = false }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: searchField.text === ""
                    text: qsTr("Find your device here")
                    color: appWindow.lightGray2
                    font.pixelSize: 14
                }
            }
            ImageButton {
                anchors.right: parent.right
                anchors.rightMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                visible: searchField.text !== ""
                activeFocusOnTab: false
                btnImgSrc: "../images/MainPanel/btn_clear_text"
                accessibleName: qsTr("Clear")
                onClicked: searchField.text = ""
            }
        }
    }

    Item {
        id: pages
        anchors.top: searchBar.bottom
        anchors.bottom: addressBar.top
        width: parent.width
        clip: true
        enabled: !passcodeDialog.visible

        DeviceList {
            id: deviceList
            anchors.fill: parent
            visible: devicePanel.currentPage === 0
            favoriteList: favoriteList
        }
        FavoriteList {
            id: favoriteList
            anchors.fill: parent
            visible: devicePanel.currentPage === 1
            sourceModel: favoriteListModel
            deviceList: deviceList
        }
        Text {
            objectName: "emptyText"
            anchors.centerIn: parent
            width: parent.width - 40
            // Not while a login is tried: the busy plate would cut it in half.
            visible: (devicePanel.currentPage === 0 ? deviceList.count : favoriteList.count) === 0
                     && !appWindow.busyIndicator.visible
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 20
            color: appWindow.lightGray1
            text: devicePanel.isSearchingMode()
                  ? qsTr("No device name matching the search.\nPlease try another search phrase.")
                  : devicePanel.currentPage === 0
                    ? qsTr("No compatible receiver found.\nPlease check your network connection and try again.")
                    : qsTr("Favorites is empty.\nAdd receiver to favorites.")
        }
    }

    Rectangle {
        id: addressBar
        objectName: "addressBar"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 50
        visible: !devicePanel.hideDone
        color: "transparent"
        Rectangle {
            width: parent.width
            height: 1
            color: appWindow.lightGray3
        }

        Row {
            id: addressHint
            objectName: "addressHint"
            anchors.verticalCenter: parent.verticalCenter
            x: 10
            spacing: 10
            VectorImage {
                anchors.verticalCenter: parent.verticalCenter
                source: "../images/DeviceIcon/ico_manual" + appWindow.fileSuffix
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Input IP or hostname")
                font.pixelSize: 18
                color: appWindow.mediumGary
            }
        }
        MouseArea {
            anchors.fill: parent
            visible: addressHint.visible
            onClicked: {
                addressHint.visible = false
                inputField.forceActiveFocus()
            }
        }
        // Tab reaches the address bar even while the hint shows.
        Item {
            id: hintFocus
            anchors.fill: addressHint
            activeFocusOnTab: true
            enabled: addressHint.visible
            Keys.onReturnPressed: { addressHint.visible = false; inputField.forceActiveFocus() }
            Keys.onSpacePressed: { addressHint.visible = false; inputField.forceActiveFocus() }
            FocusFrame {}
        }

        Rectangle {
            id: fieldBox
            visible: !addressHint.visible
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 200
            height: 30
            radius: 5
            color: "white"
            border.width: 2
            border.color: inputField.activeFocus ? appWindow.lightBlue : appWindow.lightGray2
            TextInput {
                id: inputField
                objectName: "inputField"
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 22
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                font.pixelSize: 14
                selectByMouse: true
                selectionColor: appWindow.lightBlue
                selectedTextColor: "white"
                property string inputString: ""
                property bool filterFlag: true
                property bool selectFlag: true
                property bool selectAllFlag: false
                property bool clickSelectFlag: false
                signal next()
                signal previous()
                onAccepted: {
                    devicePanel.manualLogin()
                    text = ""
                }
                onActiveFocusChanged: {
                    console.log("inputField onFocusChanged " + activeFocus)
                    if (activeFocus)
                        devicePanel.showAutoCompletionWindow()
                    else if (!connectManual.activeFocus)
                        addressHint.visible = true
                }
                Keys.onUpPressed: previous()
                Keys.onDownPressed: next()
                Keys.onEscapePressed: {
                    selectFlag = false
                    if (devicePanel.autoCompletionWindow)
                        devicePanel.autoCompletionWindow.hideList()
                    addressHint.visible = true
                    focus = false
                }
                Keys.onPressed: {
                    if (event.key === Qt.Key_Backspace || event.key === Qt.Key_Delete) {
                        filterFlag = true
                        if (inputString !== "")
                            selectFlag = false
                    } else if (event.key !== Qt.Key_Escape) {
                        selectFlag = true
                        selectAllFlag = false
                    }
                }
            }
            ImageButton {
                anchors.right: parent.right
                anchors.rightMargin: 5
                anchors.verticalCenter: parent.verticalCenter
                visible: inputField.text !== ""
                activeFocusOnTab: false
                btnImgSrc: "../images/MainPanel/btn_clear_text"
                accessibleName: qsTr("Clear")
                onClicked: {
                    if (devicePanel.autoCompletionWindow)
                        devicePanel.autoCompletionWindow.hideList()
                    inputField.text = ""
                    inputField.filterFlag = true
                }
            }
        }
        TextButton {
            id: connectManual
            objectName: "manualConnectButton"
            visible: !addressHint.visible
            anchors.left: fieldBox.right
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            height: 30
            btnString: qsTr("Connect")
            btnColor: appWindow.lightBlue
            btnHoveredColor: appWindow.standardBlue
            btnDisabledColor: appWindow.lightGray2
            btnRadius: 0
            txtSize: 14
            txtMargin: 10
            enabled: inputField.text !== ""
            onClicked: {
                devicePanel.manualLogin()
                inputField.text = ""
            }
            onActiveFocusChanged: if (!activeFocus && !inputField.activeFocus) addressHint.visible = true
        }
    }

    PasscodeDialog {
        id: passcodeDialog
        objectName: "passcodeDialog"
        visible: false
        buttonViewVisible: false
        triangleViewVisible: false
        onCancel: devicePanel.cancelPasscode()
    }

    NearcueDialog {
        id: nearcueDialog
        objectName: "nearcueDialog"
        visible: false
        onCancel: visible = false
    }
}
