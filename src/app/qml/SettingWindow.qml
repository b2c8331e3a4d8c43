import QtQuick 2.12
import QtQuick.Window 2.12

// The preferences: five pages behind a row of page buttons. Most options are
// stored from here through ctrl.setSettingsValue; the switches that the engine
// must hear of at once go through their own controller operations. Created
// once by the main window, then shown and hidden.
Window {
    id: settingWindow
    objectName: "settingWindow"
    title: qsTr("Preferences")
    width: 590
    minimumWidth: width
    maximumWidth: width
    modality: Qt.ApplicationModal
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    color: "#CCCCCC"

    readonly property int titleHeight: 59
    property int pageIndex: 0
    readonly property string appName: appWindow.appName
    property string versionNumber: qsTr("Version: ") + ctrl.getAppVersion()
    property bool isShowDefaultFavorites: ctrl.getSettingsValue("DEFAULT_DEVICE_LIST") === "Favorites"
    property string revevozCode: textSetting("REVEVOZ_CODE")
    property bool isShortcutConnectProject: ctrl.getSettingsValue("SHORTCUT_BEHAVIOR_PROJECTION") === "Connection"
    property string tempUserName: ""
    readonly property bool isWindowsPlatform: false

    readonly property var pageHeights: [260, 220, 210, 330, 330]
    readonly property int currentPageHeight: pageHeights[pageIndex]
    readonly property int pageWindowHeight: titleHeight + 1 + currentPageHeight

    // A window manager holds a resize to the limits in force when it is
    // asked: widen them first, resize, then fix them at the new height.
    // No bindings: their order of evaluation would be the order of requests.
    function fitPage() {
        minimumHeight = Math.min(minimumHeight, pageWindowHeight)
        maximumHeight = Math.max(maximumHeight, pageWindowHeight)
        height = pageWindowHeight
        minimumHeight = pageWindowHeight
        maximumHeight = pageWindowHeight
    }
    onPageWindowHeightChanged: fitPage()
    Component.onCompleted: fitPage()

    property alias generalPage: generalPage
    property alias favoritesPage: favoritesPage
    property alias advancedPage: advancedPage
    property alias hotkeyPage: hotkeyPage
    property alias passcodeDialog: passcodeDialog

    function textSetting(key) {
        var value = ctrl.getSettingsValue(key)
        return value === undefined || value === null ? "" : String(value)
    }
    // An absent key counts as on, as for "ENABLE_HOTKEY".
    function settingIsNotFalse(key) {
        var value = ctrl.getSettingsValue(key)
        return value === undefined || value === null || value === "" || value === true || value === "true"
    }

    function showPasscodeDialog(isVisible) {
        passcodeDialog.visible = isVisible
    }

    // Recording a sequence must not fire one, so the hot keys are withdrawn
    // while the window shows; they come back, changes included, when it goes.
    onVisibleChanged: {
        if (visible) {
            ctrl.unregisterHotkey()
            focusPage()
        } else {
            passcodeDialog.visible = false
            if (settingIsNotFalse("ENABLE_HOTKEY"))
                ctrl.registerHotkey()
            // Without a window manager nobody hands the keyboard back, and
            // Ctrl+Q or Ctrl+, in the main window would go nowhere.
            appWindow.requestActivate()
        }
    }
    // Opened from the menu, the window can become active with no item holding
    // the keyboard; the page takes it then, so Escape and Tab work.
    onActiveChanged: if (active && !activeFocusItem) focusPage()

    // The name field starts with the focus; elsewhere the window keeps it,
    // so Escape and Tab work on every page.
    function focusPage() {
        if (pageIndex === 0)
            generalPage.focusName()
        else
            content.forceActiveFocus()
    }

    Item {
        id: content
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: settingWindow.close()

        Rectangle {
            id: titleArea
            width: parent.width
            height: settingWindow.titleHeight
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#E4E1E3" }
                GradientStop { position: 1.0; color: "#C6C3C5" }
            }
            WindowDragArea {
                anchors.fill: parent
                window: settingWindow
            }
            Row {
                id: selector
                anchors.centerIn: parent
                spacing: 6
                Repeater {
                    model: [
                        { name: qsTr("General"), icon: "pre_ico_gen" },
                        { name: qsTr("Favorites"), icon: "pre_ico_fav" },
                        { name: qsTr("Advanced"), icon: "pre_ico_adv" },
                        { name: qsTr("Hotkey"), icon: "pre_ico_hotkey" },
                        { name: qsTr("About"), icon: "pre_ico_help" }
                    ]
                    Rectangle {
                        objectName: "pageButton" + index
                        width: 54
                        height: 54
                        radius: 4
                        color: settingWindow.pageIndex === index ? "#B7B7B7" : "transparent"
                        activeFocusOnTab: true
                        Keys.onSpacePressed: settingWindow.pageIndex = index
                        Keys.onReturnPressed: settingWindow.pageIndex = index
                        Keys.onEnterPressed: settingWindow.pageIndex = index
                        Keys.onLeftPressed: if (index > 0) settingWindow.pageIndex = index - 1
                        Keys.onRightPressed: if (index < 4) settingWindow.pageIndex = index + 1
                        Image {
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 5
                            width: 30
                            height: 30
                            sourceSize: Qt.size(30, 30)
                            source: "../images/Preference/" + modelData.icon + ".svg"
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 38
                            text: modelData.name
                            font.pixelSize: 11
                            color: "black"
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: settingWindow.pageIndex = index
                        }
                        FocusFrame {}
                    }
                }
            }
        }
        Rectangle {
            id: separator
            anchors.top: titleArea.bottom
            width: parent.width
            height: 1
            color: "#B7B7B7"
        }
        Rectangle {
            id: pageArea
            anchors.top: separator.bottom
            width: parent.width
            height: settingWindow.currentPageHeight
            color: settingWindow.pageIndex === 4 ? "#EEEEEE" : "#CCCCCC"
            enabled: !passcodeDialog.visible

            SettingGeneralPage {
                id: generalPage
                anchors.fill: parent
                visible: settingWindow.pageIndex === 0
            }
            SettingFavoritesPage {
                id: favoritesPage
                anchors.fill: parent
                visible: settingWindow.pageIndex === 1
            }
            SettingAdvancedPage {
                id: advancedPage
                anchors.fill: parent
                visible: settingWindow.pageIndex === 2
            }
            SettingHotkeyPage {
                id: hotkeyPage
                anchors.fill: parent
                visible: settingWindow.pageIndex === 3
            }
            SettingAboutPage {
                id: aboutPage
                anchors.fill: parent
                visible: settingWindow.pageIndex === 4
            }
        }

        // The companion code: four digits that tablets must give. OK is
        // taken only with all four boxes filled with digits.
        PasscodeDialog {
            id: passcodeDialog
            objectName: "companionCodeDialog"
            visible: false
            dialogHeight: 200
            buttonViewVisible: true
            triangleViewVisible: true
            dialogHint: qsTr("Please set a 4-digit passcode to access from tablets")
            onRevevozPasscode: {
                if (!/^[0-9]{4}$/.test(code)) {
                    console.log("companion code refused: four digits needed")
                    return
                }
                passcodeDialog.visible = false
                settingWindow.revevozCode = code
                ctrl.setRevevoz(true, code)
            }
            onCancel: {
                passcodeDialog.visible = false
                ctrl.setSettingsValue("ENABLE_REVEVOZ", false)
                generalPage.clearRemoteControl()
            }
        }
    }
}
