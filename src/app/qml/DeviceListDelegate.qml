import QtQuick 2.12
import Device 1.0

// One receiver row. The row's buttons show while the mouse is over it or
// while it is the keyboard's current row: Return connects, Delete
// disconnects, F adds or removes the favourite, O opens the receiver's
// administration page and I asks the receiver to show its identification.
Rectangle {
    id: row
    objectName: "row_" + row.rowName
    height: 60
    color: lit ? "white" : appWindow.lightGray4

    property string keyword: ""
    // Roles read through these: a row being removed sees its roles vanish first.
    readonly property string rowName: model.name || ""
    readonly property string rowIp: model.ip || ""
    readonly property bool isCurrentReceiver: appWindow.isConnecting && currentReceivers.contains({ name: row.rowName, ip: row.rowIp })
    property bool isFav: false
    readonly property bool keyboardCurrent: ListView.isCurrentItem && ListView.view.activeFocus
    readonly property bool lit: rowArea.containsMouse || keyboardCurrent
    property string typeIcon: "ico_wireless_device"

    function typeIconOf(type) {
        switch (type) {
        case Device.PL_SW_ANDROID: return "ico_android"
        case Device.PL_SW_IOS:
        case Device.PL_SW_MAC: return "ico_mac-ios"
        case Device.PL_SW_WINDOWS: return "ico_windows"
        case Device.PL_HW_PROJECTOR: return "ico_projector"
        case Device.SHARP_TV: return "ico_sharp_tv"
        case Device.TV: return "ico_tv"
        default: return "ico_wireless_device"
        }
    }

    function connect() {
        appWindow.loginTarget = row.rowIp
        appWindow.loginDevice()
    }

    function disconnect() {
        if (row.rowName === ctrl.getFirstDeviceName())
            ctrl.setDisconnectAudioDeviceName(row.rowName)
        ctrl.logout(row.rowIp)
        devicePanel.refreshSearchList()
        appWindow.tipVisible = false
    }

    function toggleFavorite() {
        if (isFav)
            ctrl.removeFavoriteDevice(row.rowName, row.rowIp)
        else
            ctrl.addFavoriteDevice(row.rowName, row.rowIp)
        isFav = !isFav
        devicePanel.reloadFavoriteList()
        devicePanel.refreshSearchList()
    }

    function openAdministrationPage() {
        Qt.openUrlExternally("https://" + row.rowIp)
    }

    Component.onCompleted: {
        typeIcon = typeIconOf(model.type)
        var favorites = devicePanel.favoriteListModel
        for (var i = 0; i < favorites.count; ++i) {
            if (favorites.get(i).name === row.rowName) {
                isFav = true
                break
            }
        }
    }

    Keys.onReturnPressed: if (!isCurrentReceiver) connect()
    Keys.onEnterPressed: if (!isCurrentReceiver) connect()
    Keys.onDeletePressed: if (isCurrentReceiver) disconnect()
    Keys.onPressed: {
        if (event.key === Qt.Key_F) { toggleFavorite(); event.accepted = true }
        else if (event.key === Qt.Key_O && isCurrentReceiver) { openAdministrationPage(); event.accepted = true }
        else if (event.key === Qt.Key_I) { ctrl.showDeviceInfo(row.rowIp); event.accepted = true }
    }

    readonly property real nameRight: connectButton.visible ? connectButton.x
                                    : adminButton.visible ? adminButton.x
                                    : favButton.visible ? favButton.x : row.width
    readonly property color nameColor: row.isCurrentReceiver || model.discovered ? appWindow.mediumGary : appWindow.lightGray3
    readonly property int matchAt: keyword === "" ? -1 : row.rowName.toLowerCase().indexOf(keyword.toLowerCase())

    // The buttons sit inside the row's mouse area, so the row stays hovered
    // while the mouse is over one of them.
    MouseArea {
        id: rowArea
        anchors.fill: parent
        hoverEnabled: true
        onDoubleClicked: ctrl.showDeviceInfo(row.rowIp)

        VectorImage {
            id: leadImage
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            source: (row.isCurrentReceiver ? (row.lit ? "../images/MainPanel/List/btn_disconnect-hover"
                                                       : "../images/DeviceIcon/ico_connected")
                                           : "../images/DeviceIcon/" + row.typeIcon) + appWindow.fileSuffix
            MouseArea {
                objectName: "disconnectArea"
                anchors.fill: parent
                enabled: row.isCurrentReceiver
                hoverEnabled: true
                onEntered: {
                    appWindow.tipString = qsTr("Disconnect")
                    appWindow.tipVisible = true
                }
                onExited: appWindow.tipString = ""
                onPositionChanged: appWindow.mouseGlobalPos = mapToGlobal(mouse.x, mouse.y)
                onClicked: row.disconnect()
            }
        }

        Item {
            id: nameBox
            anchors.left: leadImage.right
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: row.nameRight - 10 - x
            height: nameText.height
            clip: row.matchAt >= 0
            Text {
                id: nameText
                objectName: "nameText"
                visible: row.matchAt < 0
                width: parent.width
                text: row.rowName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 18
                color: row.nameColor
            }
            // The search match in its own colour; every part stays plain text.
            Row {
                visible: row.matchAt >= 0
                Text {
                    text: row.matchAt >= 0 ? row.rowName.substring(0, row.matchAt) : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    color: "#333333"
                }
                Text {
                    text: row.matchAt >= 0 ? row.rowName.substr(row.matchAt, row.keyword.length) : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    color: "#0095ff"
                }
                Text {
                    text: row.matchAt >= 0 ? row.rowName.substring(row.matchAt + row.keyword.length) : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    color: "#333333"
                }
            }
        }

        TextButton {
            id: connectButton
            objectName: "connectButton"
            anchors.right: favButton.left
            anchors.rightMargin: 5
            anchors.verticalCenter: parent.verticalCenter
            visible: row.lit && !row.isCurrentReceiver
            btnString: qsTr("Connect")
            btnColor: appWindow.standardBlue
            btnHoveredColor: appWindow.standardBlue
            btnRadius: 0
            txtSize: 14
            txtMargin: 10
            activeFocusOnTab: false
            onClicked: row.connect()
        }

        ImageButton {
            id: adminButton
            objectName: "adminButton"
            anchors.right: favButton.left
            anchors.rightMargin: 15
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            visible: row.lit && row.isCurrentReceiver
            btnImgSrc: "../images/MainPanel/List/btn_device_menu"
            btnTips: qsTr("Open administration page")
            activeFocusOnTab: false
            onClicked: row.openAdministrationPage()
        }

        ImageButton {
            id: favButton
            objectName: "favButton"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            visible: row.isFav || row.lit
            btnImgSrc: row.isFav ? "../images/MainPanel/List/btn_unfav" : "../images/MainPanel/List/btn_fav"
            btnTips: row.isFav ? qsTr("Remove from favorites") : qsTr("Add to favorites")
            activeFocusOnTab: false
            onClicked: row.toggleFavorite()
        }
    }
}
