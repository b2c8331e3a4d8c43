import QtQuick 2.12

// Advanced: mirror the screen or extend the desktop onto a virtual second
// display, whether a connection file also starts sharing, and the CA file
// trusted for unified receivers.
Item {
    id: page
    objectName: "advancedPage"

    property bool extendChecked: storedExtend() && ctrl.supportExtendDisplay()
    property bool connectionChecked: settingWindow.isShortcutConnectProject
    property alias caFileLoader: caFileLoader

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
    // Stored once it names a certificate file; an empty name goes back to
    // the built-in authority.
    function applyCaFile(path) {
        caFileNote.visible = path !== "" && !ctrl.isCertificateFile(path)
        if (!caFileNote.visible)
            ctrl.setSettingsValue("RECEIVER_CA_FILE", path)
    }
    function caFileChosen(url) {
        caFileField.text = decodeURIComponent(url.toString().replace(/^file:\/\//, ""))
        applyCaFile(caFileField.text)
    }
    // The chooser starts where the stored file lies, else in the home folder.
    function caFileFolder(home) {
        var path = ctrl.getSettingsValue("RECEIVER_CA_FILE") || ""
        var slash = path.lastIndexOf("/")
        if (slash < 0)
            return home
        var folder = slash === 0 ? "/" : path.substring(0, slash)
        return "file://" + folder.split("/").map(encodeURIComponent).join("/")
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

    // The authority that unified receivers' certificates must chain to,
    // instead of the built-in one; stored once it names a certificate file.
    SettingLabel {
        id: caFileLabel
        y: 125
        width: 200
        text: qsTr("Receiver CA file:")
    }
    Rectangle {
        x: caFileLabel.width + 15
        anchors.verticalCenter: caFileLabel.verticalCenter
        width: 180
        height: 26
        color: "white"
        border.width: caFileField.activeFocus ? 2 : 1
        border.color: caFileField.activeFocus ? appWindow.lightBlue : "#808080"
        TextInput {
            id: caFileField
            objectName: "receiverCaFileField"
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            verticalAlignment: TextInput.AlignVCenter
            clip: true
            font.pixelSize: 14
            selectByMouse: true
            selectionColor: appWindow.lightBlue
            activeFocusOnTab: true
            text: ctrl.getSettingsValue("RECEIVER_CA_FILE") || ""
            onEditingFinished: page.applyCaFile(text)
        }
    }
    TextButton {
        objectName: "receiverCaFileChoose"
        x: caFileLabel.width + 15 + 180 + 10
        anchors.verticalCenter: caFileLabel.verticalCenter
        height: 26
        btnString: qsTr("Choose...")
        txtSize: 14
        onClicked: caFileLoader.open()
    }
    Loader {
        id: caFileLoader
        active: false
        source: "CaFileDialog.qml"
        function open() {
            active = true
            if (item) {
                // The desktop's chooser takes a folder only once it is shown;
                // one set before opens it in the working folder.
                item.open()
                item.folder = page.caFileFolder(item.shortcuts.home)
            }
        }
        Connections {
            target: caFileLoader.item
            function onAccepted() { page.caFileChosen(caFileLoader.item.fileUrl) }
        }
    }
    Text {
        id: caFileNote
        objectName: "receiverCaFileNote"
        x: caFileLabel.width + 15
        y: 148
        visible: false
        font.pixelSize: 12
        color: "#b00000"
        text: qsTr("Not a PEM certificate file.")
    }

    TextButton {
        objectName: "advancedRestoreButton"
        anchors.right: parent.right
        anchors.rightMargin: 30
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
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
