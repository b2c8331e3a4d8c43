import QtQuick 2.12
import ClientInfo 1.0

// Hotkey: the five system-wide hot keys. A row records the next key
// combination typed while it has the focus; one that another action already
// uses is moved only after the presenter confirms.
Item {
    id: page
    objectName: "hotkeyPage"

    readonly property var keys: ["HOTKEY_PLAY_PAUSE", "HOTKEY_STOP", "HOTKEY_EXTEND_DISPLAY",
                                 "HOTKEY_MUTE_UNMUTE", "HOTKEY_AUTO_LAYOUT"]
    readonly property var labels: [qsTr("Play/Pause"), qsTr("Stop"), qsTr("Toggle Extended Screen"),
                                   qsTr("Mute/Unmute"), qsTr("Toggle Full Screen/Auto Layout")]
    readonly property var defaults: ["Ctrl+Meta+P", "Ctrl+Meta+S", "Ctrl+Meta+E", "Ctrl+Meta+M", "Ctrl+Meta+A"]
    property bool rowsEnabled: settingWindow.settingIsNotFalse("ENABLE_HOTKEY")
    // Set by a press with Command (Ctrl) as its only modifier, cleared by any release.
    property bool commandLatch: false
    property string sequence: ""
    property alias enableBox: enableBox
    property alias rows: rowList

    function fill(values) {
        hotkeyModel.clear()
        for (var i = 0; i < keys.length; ++i)
            hotkeyModel.append({ label: labels[i], value: values[i] })
    }
    function loadFromStore() {
        var values = []
        for (var i = 0; i < keys.length; ++i)
            values.push(ctrl.transformHotkeyValue(ctrl.getHotkeyValue(keys[i])))
        fill(values)
    }
    function restoreDefaults() {
        var values = []
        for (var i = 0; i < defaults.length; ++i)
            values.push(ctrl.transformHotkeyValue(defaults[i]))
        fill(values)
        ctrl.resetHotkey()
    }

    function recordPress(event) {
        var mods = event.modifiers
        var others = Qt.ShiftModifier | Qt.AltModifier | Qt.MetaModifier
        if ((mods & others) === 0 && ((mods & Qt.ControlModifier) || event.key === Qt.Key_Control))
            commandLatch = true
        var name = ctrl.getCurrentKeyFromCode(event.key)
        if (name === "")
            return
        sequence = (commandLatch ? "Ctrl+" : "")
                + ((mods & Qt.ShiftModifier) ? "Shift+" : "")
                + ((mods & Qt.AltModifier) ? "Alt+" : "")
                + ((mods & Qt.MetaModifier) ? "Meta+" : "")
                + name
    }

    // Returns the display form the row shows afterwards.
    function recordRelease(row) {
        commandLatch = false
        var recorded = sequence
        sequence = ""
        if (recorded === "")
            return ""
        var display = ctrl.transformHotkeyValue(recorded)
        for (var i = 0; i < hotkeyModel.count; ++i) {
            if (i !== row && hotkeyModel.get(i).value === display) {
                ctrl.updateHotkey(row, i, recorded)
                appWindow.showWarningWindow(ClientInfo.HOTKEY_RENEW_COMFORMATION, labels[i])
                return hotkeyModel.get(row).value
            }
        }
        hotkeyModel.setProperty(row, "value", display)
        ctrl.setHotkey(row, recorded)
        return display
    }

    Component.onCompleted: loadFromStore()

    Connections {
        target: ctrl
        // An absent key counts as off here: the box stores it before asking.
        function onRequestRefreshItems() {
            var value = ctrl.getSettingsValue("ENABLE_HOTKEY")
            page.rowsEnabled = value === true || value === "true"
        }
        function onReloadHotkey() { page.loadFromStore() }
    }

    ListModel { id: hotkeyModel }

    SettingCheckBox {
        id: enableBox
        objectName: "hotkeyEnableBox"
        x: 20
        y: 14
        text: qsTr("Enable")
        checked: settingWindow.settingIsNotFalse("ENABLE_HOTKEY")
        onClicked: {
            ctrl.setSettingsValue("ENABLE_HOTKEY", checked)
            ctrl.refreshHotkeyItems()
        }
    }
    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: enableBox.verticalCenter
        text: qsTr("Setup Hotkeys")
        font.pixelSize: 14
        font.bold: true
        color: "black"
    }

    Rectangle {
        x: 20
        y: 44
        width: parent.width - 40
        height: rowList.contentHeight + 2
        color: "transparent"
        border.width: 1
        border.color: "#B7B7B7"
        Column {
            id: rowList
            x: 1
            y: 1
            width: parent.width - 2
            readonly property int contentHeight: hotkeyModel.count * 45
            Repeater {
                model: hotkeyModel
                Rectangle {
                    id: hotkeyRow
                    objectName: "hotkeyRow" + index
                    width: rowList.width
                    height: 45
                    color: index % 2 === 0 ? "#FFFFFF" : "#F5F5F5"
                    property alias field: field
                    property alias shown: fieldText.text
                    Text {
                        x: 15
                        anchors.verticalCenter: parent.verticalCenter
                        text: model.label
                        font.pixelSize: 13
                        color: page.rowsEnabled ? "#000000" : "#C3C3C3"
                    }
                    Rectangle {
                        id: field
                        objectName: "hotkeyField" + index
                        anchors.right: parent.right
                        anchors.rightMargin: 15
                        anchors.verticalCenter: parent.verticalCenter
                        width: 190
                        height: 28
                        color: enabled ? "white" : "#EEEEEE"
                        border.width: activeFocus ? 2 : 1
                        border.color: activeFocus ? appWindow.lightBlue : "#B7B7B7"
                        enabled: page.rowsEnabled
                        activeFocusOnTab: true
                        onActiveFocusChanged: {
                            page.sequence = ""
                            fieldText.text = activeFocus ? "" : model.value
                        }
                        Text {
                            id: fieldText
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            verticalAlignment: Text.AlignVCenter
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: field.enabled ? "black" : "#C3C3C3"
                            text: model.value
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: field.forceActiveFocus()
                        }
                        // Tab and Escape keep their meaning; every other key records.
                        Keys.onPressed: {
                            if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab || event.key === Qt.Key_Escape)
                                return
                            page.recordPress(event)
                            event.accepted = true
                        }
                        Keys.onReleased: {
                            if (event.isAutoRepeat)
                                return
                            var shown = page.recordRelease(index)
                            if (shown !== "")
                                fieldText.text = shown
                            event.accepted = true
                        }
                    }
                }
            }
        }
    }

    TextButton {
        objectName: "hotkeyRestoreButton"
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        btnString: qsTr("Restore Defaults")
        txtSize: 14
        onClicked: page.restoreDefaults()
    }
}
