import QtQuick 2.12

// Four boxes for the code a receiver shows. Without buttons the fourth
// character sends the code at once; with buttons the code is handed back by
// revevozPasscode(). The code itself is never logged.
Item {
    id: dialog
    anchors.fill: parent

    property string connectingName
    property string deviceIP
    property string defalutString: qsTr("Please enter the code displayed on \n%1")
    property alias dialogHeight: box.height
    property alias dialogHint: hint.text
    property alias buttonViewVisible: buttonRow.visible
    property alias triangleViewVisible: triangle.visible
    property var codeVaildator: /[0-9]/
    property bool okReady: false

    signal revevozPasscode(var code)
    signal cancel()

    function code() {
        var joined = ""
        for (var i = 0; i < 4; ++i)
            joined += boxes.itemAt(i).input.text
        return joined
    }

    function clearCode() {
        if (boxes.count < 4)
            return
        for (var i = 0; i < 4; ++i)
            boxes.itemAt(i).input.text = ""
        okReady = false
    }

    // The hint keeps naming the receiver; the refusal has a line of its own.
    function showWrongMessage() {
        wrongCode.visible = true
        clearCode()
        boxes.itemAt(0).input.forceActiveFocus()
    }

    function finishInput() {
        var entered = code()
        ctrl.loginWithCode(deviceIP, entered)
        appWindow.currentReceiverLoginCode = entered
        appWindow.showLoadingAnimation(true)
    }

    onVisibleChanged: {
        wrongCode.visible = false
        if (boxes.count < 4)
            return
        if (visible) {
            boxes.itemAt(0).input.forceActiveFocus()
            if (!buttonRow.visible)
                hint.text = defalutString.arg(connectingName)
        } else {
            clearCode()
            // A hidden item keeps the keyboard it had: let it go, or Escape
            // in the window would cancel a login that has succeeded and
            // digits would send a code.
            for (var i = 0; i < 4; ++i)
                boxes.itemAt(i).input.focus = false
        }
    }

    Keys.onEscapePressed: if (visible) cancel()

    Rectangle {
        anchors.fill: parent
        color: "black"
        opacity: 0.4
        MouseArea { anchors.fill: parent; onClicked: dialog.cancel() }
    }

    Rectangle {
        id: box
        objectName: "passcodeBox"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 40
        anchors.verticalCenter: parent.verticalCenter
        height: 200
        color: appWindow.darkGray
        radius: 8
        MouseArea { anchors.fill: parent }

        Text {
            id: title
            anchors.horizontalCenter: parent.horizontalCenter
            y: 28
            text: qsTr("Passcode")
            font.pixelSize: 24
            color: "white"
        }
        Text {
            id: hint
            objectName: "passcodeHint"
            anchors.top: title.bottom
            anchors.topMargin: 8
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 2
            color: appWindow.lightGray4
            font.pixelSize: 13
        }
        Row {
            id: codeRow
            anchors.top: hint.bottom
            anchors.topMargin: 14
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            Repeater {
                id: boxes
                model: 4
                Rectangle {
                    property alias input: input
                    width: 36
                    height: 42
                    radius: 4
                    color: "white"
                    border.width: input.activeFocus ? 2 : 0
                    border.color: appWindow.standardBlue
                    TextInput {
                        id: input
                        objectName: "codeBox" + index
                        anchors.fill: parent
                        horizontalAlignment: TextInput.AlignHCenter
                        verticalAlignment: TextInput.AlignVCenter
                        font.pixelSize: 28
                        color: "#808080"
                        selectionColor: appWindow.lightBlue
                        inputMethodHints: Qt.ImhDigitsOnly
                        validator: RegExpValidator { regExp: dialog.codeVaildator }
                        activeFocusOnTab: true
                        onTextEdited: {
                            if (text.length === 0)
                                return
                            if (index < 3) {
                                boxes.itemAt(index + 1).input.forceActiveFocus()
                                dialog.okReady = false
                            } else if (!buttonRow.visible) {
                                dialog.finishInput()
                            } else {
                                dialog.okReady = true
                            }
                        }
                        Keys.onPressed: {
                            if (event.key === Qt.Key_Backspace || event.key === Qt.Key_Back) {
                                text = ""
                                dialog.okReady = false
                                if (index > 0) {
                                    var previous = boxes.itemAt(index - 1).input
                                    previous.forceActiveFocus()
                                    previous.selectAll()
                                }
                                event.accepted = true
                            } else if (event.key === Qt.Key_Escape) {
                                dialog.cancel()
                                event.accepted = true
                            }
                        }
                        Component.onCompleted: if (index === 0 && dialog.visible) forceActiveFocus()
                    }
                }
            }
        }
        Text {
            id: wrongCode
            objectName: "passcodeWrong"
            visible: false
            anchors.top: codeRow.bottom
            anchors.topMargin: 10
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Incorrect code, please try again.")
            color: "#FF8A80"
            font.pixelSize: 13
        }
        Item {
            id: buttonRow
            visible: false
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 10
            width: parent.width
            height: 30
            onVisibleChanged: if (!visible) dialog.okReady = false
            TextButton {
                id: okButton
                objectName: "passcodeOk"
                x: parent.width / 2 + 55 - width / 2
                width: 100
                height: 30
                btnString: qsTr("OK")
                btnColor: dialog.okReady ? appWindow.standardBlue : Qt.rgba(0.5, 0.5, 0.5, 0.5)
                btnHoveredColor: btnColor
                btnPressedColor: appWindow.lightBlue
                txtColor: "white"
                onClicked: dialog.revevozPasscode(dialog.code())
            }
            TextButton {
                objectName: "passcodeCancel"
                anchors.right: okButton.left
                anchors.rightMargin: 10
                width: 100
                height: 30
                btnString: qsTr("Cancel")
                btnColor: appWindow.standardBlue
                btnHoveredColor: appWindow.standardBlue
                txtColor: "white"
                onClicked: dialog.cancel()
            }
        }
        Rectangle {
            id: triangle
            visible: false
            width: 20
            height: 20
            rotation: 45
            color: appWindow.darkGray
            anchors.horizontalCenter: parent.horizontalCenter
            y: parent.height - height / 2
        }
    }
}
