import QtQuick 2.12
import QtQuick.Window 2.12

// Asks for the moderator password of the connected receiver. The receiver
// answers later: success opens the moderator window, a refusal shows why.
Window {
    id: loginWindow
    objectName: "moderationLogin"
    title: qsTr("Moderator Password")
    width: appWindow.width - 80
    height: 175
    x: appWindow.x + (appWindow.width - width) / 2
    y: appWindow.y + (appWindow.height - height) / 2
    color: "transparent"
    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal

    readonly property int wrongPassword: -6528301
    readonly property int otherModerator: -6528316

    function login() {
        if (passwordField.text === "")
            return
        ctrl.startModeration(appWindow.moderatingReceiver ? appWindow.moderatingReceiver.ip : "", passwordField.text)
    }

    // Hidden at once: as a modal window it would block the others until it is deleted.
    function dismiss() {
        loginWindow.hide()
        loginWindow.destroy()
    }

    function cancel() {
        dismiss()
    }

    Component.onCompleted: passwordField.forceActiveFocus()
    Component.onDestruction: {
        appWindow.showLoadingAnimation(false)
        if (appWindow.moderationLogin === loginWindow)
            appWindow.moderationLogin = null
    }

    Connections {
        target: ctrl
        function onModerationStartSuccess(clientID) {
            appWindow.showClientModeration()
            appWindow.isModerating = true
            appWindow.moderationClientID = clientID
            loginWindow.dismiss()
        }
        function onModerationStartFail(errorCode) {
            console.log("onModerationStartFail, errorCode = " + errorCode)
            if (errorCode === loginWindow.wrongPassword) {
                passwordField.text = ""
                hint.text = qsTr("Incorrect password, please try again!!!")
            } else if (errorCode === loginWindow.otherModerator) {
                hint.text = qsTr("There is already a moderator logged in.")
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: appWindow.darkGray
        radius: 8
        // Nothing behind the box takes a click.
        MouseArea { anchors.fill: parent }

        Keys.onEscapePressed: loginWindow.cancel()

        Text {
            id: title
            anchors.horizontalCenter: parent.horizontalCenter
            y: 15
            text: qsTr("Moderator Password")
            color: "white"
            font.pixelSize: 24
        }
        Text {
            id: hint
            objectName: "moderationLoginHint"
            anchors.top: title.bottom
            anchors.topMargin: 4
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            height: 17
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "white"
            font.pixelSize: 13
        }
        Rectangle {
            id: fieldBox
            anchors.top: hint.bottom
            anchors.topMargin: 4
            anchors.horizontalCenter: parent.horizontalCenter
            width: loginWindow.width - 50
            height: 40
            radius: 4
            color: "white"
            border.width: passwordField.activeFocus ? 2 : 1
            border.color: passwordField.activeFocus ? appWindow.standardBlue : appWindow.lightGray2

            TextInput {
                id: passwordField
                objectName: "moderationPassword"
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                verticalAlignment: TextInput.AlignVCenter
                horizontalAlignment: TextInput.AlignHCenter
                font.pixelSize: 20
                color: appWindow.darkGray
                clip: true
                echoMode: TextInput.Password
                passwordCharacter: "*"
                // Each typed character shows briefly before it is masked.
                passwordMaskDelay: 1500
                activeFocusOnTab: true
                onTextChanged: loginButton.isFocused = text !== ""
                Keys.onReturnPressed: if (loginButton.isFocused) loginWindow.login()
                Keys.onEnterPressed: if (loginButton.isFocused) loginWindow.login()
            }
        }
        Row {
            anchors.top: fieldBox.bottom
            anchors.topMargin: 20
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            TextButton {
                id: cancelButton
                objectName: "moderationCancel"
                btnString: qsTr("CANCEL")
                onIsFocusedChanged: if (isFocused) loginButton.isFocused = false
                onActiveFocusChanged: if (activeFocus) loginButton.isFocused = false
                onClicked: loginWindow.cancel()
            }
            TextButton {
                id: loginButton
                objectName: "moderationLoginButton"
                btnString: qsTr("LOGIN")
                onClicked: loginWindow.login()
            }
        }
    }
}
