import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.XmlListModel 2.0

// The typed-address history that begins with what the presenter typed, under
// the address field. It completes the field in place; Up and Down move through
// the offers. Made once by the device panel on the field's first focus; the
// field (inputField) and the main window (appWindow) are the panel's.
Window {
    id: autoCompletionWindow
    objectName: "autoCompletionWindow"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    // Mapped only while it has offers, so an empty one never sits over other
    // windows. Shown and hidden by this binding alone: a show() or hide()
    // from a visibility handler leaves the toolkit and the display disagreeing
    // on whether the window is mapped.
    visible: resultListModel.count > 0
    width: inputField.parent.width
    height: Math.max(1, Math.min(resultListModel.count, 5) * itemHeight)

    // Under the field. Set again at every showing: while the window is away
    // a window manager may move it (to keep it on the screen, or when it lets
    // it go), and a binding to the main window's place would not notice.
    readonly property point placeUnderField: Qt.point(appWindow.x + inputField.parent.x + 5,
                                                      appWindow.y + appWindow.height - 10)
    function moveUnderField() {
        x = placeUnderField.x
        y = placeUnderField.y
    }
    onPlaceUnderFieldChanged: moveUnderField()
    Component.onCompleted: moveUnderField()

    readonly property int itemHeight: 30
    property alias xmlModel: xmlModel
    property alias resultListModel: resultListModel
    property alias currentIndex: offerList.currentIndex

    XmlListModel {
        id: xmlModel
        source: ctrl.getAutoCompletionHistoryUrl()
        query: "/Devices/Item"
        XmlRole { name: "item"; query: "string()" }
    }

    SortedListModel {
        id: resultListModel
        sortedBy: "name"
    }

    function filterList(keyword) {
        resultListModel.clear()
        if (keyword === "")
            return
        var lower = keyword.toLowerCase()
        for (var i = 0; i < xmlModel.count; ++i) {
            var entry = xmlModel.get(i).item
            if (entry.toLowerCase().indexOf(lower) === 0)
                resultListModel.append({ name: entry })
        }
        resultListModel.quick_sort()
    }

    function hideList() {
        resultListModel.clear()
        offerList.currentIndex = -1
    }

    function selectWholeField() {
        inputField.selectAll()
    }

    function currentName() {
        var index = offerList.currentIndex
        return index >= 0 && index < resultListModel.count ? resultListModel.get(index).name : ""
    }

    function onFieldTextChanged() {
        var field = inputField
        if (field.clickSelectFlag) {
            hideList()
            field.inputString = ""
            field.selectAll()
            field.clickSelectFlag = false
            appWindow.requestActivate()
            return
        }
        // A change that came from inserting an offer.
        if (!field.filterFlag || (resultListModel.count > 0 && field.text === currentName()))
            return
        if (field.text === "") {
            resultListModel.clear()
            field.inputString = ""
        }
        var keyword = field.text.trim()
        if (keyword !== "")
            filterList(keyword)
        if (resultListModel.count > 0) {
            appWindow.requestActivate()
            offerList.currentIndex = 0
            if (field.selectFlag || field.inputString === "") {
                field.inputString = keyword
                field.text = resultListModel.get(0).name
                field.select(keyword.length, field.text.length)
            }
            field.selectFlag = true
        } else {
            hideList()
        }
    }

    onVisibleChanged: {
        // Before the window is mapped: the place goes with the showing.
        if (visible)
            moveUnderField()
        inputField.clickSelectFlag = false
        console.log("autoCompletionWindow onVisibleChanged, visible = " + visible)
    }

    Connections {
        target: inputField
        function onTextChanged() { autoCompletionWindow.onFieldTextChanged() }
        function onNext() {
            if (offerList.currentIndex >= resultListModel.count - 1)
                return
            inputField.inputString = ""
            inputField.filterFlag = false
            inputField.selectAllFlag = true
            offerList.currentIndex = offerList.currentIndex + 1
        }
        function onPrevious() {
            if (offerList.currentIndex <= 0)
                return
            inputField.inputString = ""
            inputField.filterFlag = false
            inputField.selectAllFlag = true
            offerList.currentIndex = offerList.currentIndex - 1
        }
        function onActiveFocusChanged() {
            if (inputField.activeFocus) {
                xmlModel.reload()
            } else {
                autoCompletionWindow.hideList()
                autoCompletionWindow.selectWholeField()
            }
        }
    }

    Connections {
        target: appWindow
        function onActiveChanged() {
            if (!appWindow.active) {
                autoCompletionWindow.hideList()
                autoCompletionWindow.selectWholeField()
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "white"
        visible: resultListModel.count > 0
        border.width: 1
        border.color: "black"

        ListView {
            id: offerList
            objectName: "offerList"
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            model: resultListModel
            currentIndex: -1
            boundsBehavior: Flickable.StopAtBounds
            highlightMoveDuration: 0
            onCurrentIndexChanged: {
                console.log("onCurrentIndexChanged,  currentIndex = " + currentIndex)
                if (currentIndex >= 0 && currentIndex < resultListModel.count && inputField.selectAllFlag) {
                    console.log("select all")
                    inputField.text = resultListModel.get(currentIndex).name
                    inputField.selectAll()
                }
            }
            delegate: Rectangle {
                objectName: "offer_" + model.name
                width: offerList.width
                height: autoCompletionWindow.itemHeight
                color: ListView.isCurrentItem ? appWindow.lightBlue : "white"
                Text {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 20
                    elide: Text.ElideRight
                    text: model.name
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: parent.ListView.isCurrentItem ? "white" : "black"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        inputField.clickSelectFlag = true
                        inputField.text = model.name
                    }
                }
            }
        }
    }
}
