import QtQuick 2.12
import ClientInfo 1.0

// General: the sender name shown on receivers, remote control from receivers
// (with the companion code) and keeping the main window on top.
Item {
    id: page
    objectName: "generalPage"

    property alias nameField: nameField
    property alias remoteControlBox: remoteControlBox
    property alias alwaysOnTopBox: alwaysOnTopBox

    function focusName() {
        nameField.forceActiveFocus()
    }

    // Cancelling the code leaves remote control off.
    function clearRemoteControl() {
        remoteControlBox.checked = false
        remoteControlBox.forceActiveFocus()
    }

    SettingLabel {
        id: nameLabel
        x: 0
        y: 40
        text: qsTr("Name:")
    }
    Rectangle {
        id: nameBox
        x: nameLabel.width + 15
        anchors.verticalCenter: nameLabel.verticalCenter
        width: 300
        height: 26
        color: "white"
        border.width: nameField.activeFocus ? 2 : 1
        border.color: nameField.activeFocus ? appWindow.lightBlue : "#808080"
        TextInput {
            id: nameField
            objectName: "userNameField"
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            font.pixelSize: 14
            selectByMouse: true
            selectionColor: appWindow.lightBlue
            activeFocusOnTab: true
            text: ctrl.getUserName()
            // Every accepted keystroke is stored; one that would make the name
            // longer than 63 bytes is taken back.
            onTextChanged: {
                if (ctrl.caculateCharArraySize(text) > 63) {
                    appWindow.showWarningWindow(ClientInfo.OTHER_USERNAME_TOOLONG, "")
                    text = settingWindow.tempUserName
                    return
                }
                if (text === settingWindow.tempUserName)
                    return
                settingWindow.tempUserName = text
                ctrl.setUsername(text)
            }
        }
    }

    SettingLabel {
        id: functionsLabel
        y: 90
        text: qsTr("Functions:")
    }
    SettingCheckBox {
        id: remoteControlBox
        objectName: "remoteControlBox"
        x: functionsLabel.width + 15
        anchors.verticalCenter: functionsLabel.verticalCenter
        text: qsTr("Allow control inputs from receivers")
              + (settingWindow.revevozCode !== ""
                 ? " (" + qsTr("passcode") + ":" + settingWindow.revevozCode + ")" : "")
        checked: appWindow.settingIsTrue("ENABLE_REMOTE_CONTROL")
        onCheckedChanged: ctrl.setRemoteControl(checked)
        onClicked: {
            if (checked) {
                settingWindow.showPasscodeDialog(true)
            } else {
                settingWindow.revevozCode = ""
                ctrl.setRevevoz(false, "")
                settingWindow.showPasscodeDialog(false)
            }
        }
    }

    SettingLabel {
        id: othersLabel
        y: 140
        text: qsTr("Others:")
    }
    SettingCheckBox {
        id: alwaysOnTopBox
        objectName: "alwaysOnTopBox"
        x: othersLabel.width + 15
        anchors.verticalCenter: othersLabel.verticalCenter
        text: qsTr("Always On Top")
        checked: appWindow.isAlwaysOnTop
        onClicked: {
            appWindow.setAlwaysOnTop(checked)
            ctrl.setSettingsValue("APP_ALWAYS_ON_TOP", checked)
            // The menu may change it too; keep following the window.
            checked = Qt.binding(function() { return appWindow.isAlwaysOnTop })
        }
    }
}
