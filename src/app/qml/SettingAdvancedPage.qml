import QtQuick 2.12

// Advanced: mirror the screen or extend the desktop onto a virtual second
// display, and whether a connection file also starts sharing.
Item {
    id: page
    objectName: "advancedPage"

    property bool extendChecked: storedExtend() && ctrl.supportExtendDisplay()
    property bool connectionChecked: settingWindow.isShortcutConnectProject

    function storedExtend() {
        return appWindow.settingIsTrue("ENABLE_EXTEND_DISPLAY")
    }

    function chooseDuplicate() {
        extendChecked = false
        if (storedExtend())
            ctrl.setExtendDisplay(false)
    }
    function chooseExtend() {
        extendChecked = true
        if (!storedExtend())
            ctrl.setExtendDisplay(true)
    }
    function chooseShortcut(connection) {
        connectionChecked = connection
        ctrl.setSettingsValue("SHORTCUT_BEHAVIOR_PROJECTION", connection ? "Connection" : "Projection")
    }

    // A refused switch leaves the stored value false, and the choice follows it.
    Connections {
        target: ctrl
        function onSwitchExtendDisplay() { page.extendChecked = page.storedExtend() }
    }

    SettingLabel {
        id: modeLabel
        y: 30
        width: 200
        text: qsTr("Mode:")
    }
    Row {
        x: modeLabel.width + 15
        anchors.verticalCenter: modeLabel.verticalCenter
        spacing: 24
        SettingRadioButton {
            objectName: "duplicateChoice"
            text: qsTr("Duplicate")
            checked: !page.extendChecked
            onClicked: page.chooseDuplicate()
        }
        SettingRadioButton {
            objectName: "extendChoice"
            text: qsTr("Extend")
            checked: page.extendChecked
            onClicked: page.chooseExtend()
        }
    }

    SettingLabel {
        id: shortcutLabel
        y: 80
        width: 200
        text: qsTr("One click connection:")
    }
    Row {
        x: shortcutLabel.width + 15
        anchors.verticalCenter: shortcutLabel.verticalCenter
        spacing: 24
        SettingRadioButton {
            objectName: "projectionChoice"
            text: qsTr("Projection")
            checked: !page.connectionChecked
            onClicked: page.chooseShortcut(false)
        }
        SettingRadioButton {
            objectName: "connectionChoice"
            text: qsTr("Connection")
            checked: page.connectionChecked
            onClicked: page.chooseShortcut(true)
        }
    }

    TextButton {
        objectName: "advancedRestoreButton"
        anchors.right: parent.right
        anchors.rightMargin: 30
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 30
        btnString: qsTr("Restore Defaults")
        txtSize: 14
        onClicked: {
            if (page.extendChecked) {
                page.extendChecked = false
                ctrl.setExtendDisplay(false)
            }
            if (page.connectionChecked)
                page.chooseShortcut(false)
        }
    }
}
