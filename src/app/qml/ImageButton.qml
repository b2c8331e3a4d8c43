import QtQuick 2.12

// The image button of the whole window: the image shows its state by a
// suffix ("-hover", "-press", "-disable") and the button shows its tip as the
// window's tool tip while the mouse is over it.
Item {
    id: root
    property string btnImgSrc
    property string imgSrcSuffix: ""
    property bool isFocused: false
    property string btnTips
    // What a screen reader says for the button: its tip, unless it has none.
    property string accessibleName: btnTips
    property alias mouse: mouseArea
    signal clicked()

    width: image.sourceSize.width
    height: image.sourceSize.height
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (enabled) root.clicked()

    Keys.onSpacePressed: if (enabled) root.clicked()
    Keys.onReturnPressed: if (enabled) root.clicked()
    Keys.onEnterPressed: if (enabled) root.clicked()

    onIsFocusedChanged: imgSrcSuffix = isFocused ? "-press" : ""
    onEnabledChanged: imgSrcSuffix = !enabled ? "-disable" : (isFocused ? "-press" : "")
    onBtnTipsChanged: {
        if (mouseArea.containsMouse) {
            appWindow.tipString = ""
            appWindow.tipString = btnTips
            appWindow.tipVisible = btnTips !== ""
        }
    }
    Component.onCompleted: imgSrcSuffix = !enabled ? "-disable" : (isFocused ? "-press" : "")

    VectorImage {
        id: image
        objectName: "buttonImage"
        anchors.centerIn: parent
        source: root.btnImgSrc === "" ? "" : root.btnImgSrc + root.imgSrcSuffix + appWindow.fileSuffix
    }
    MouseArea {
        id: mouseArea
        anchors.fill: parent
        hoverEnabled: true
        onPressed: root.imgSrcSuffix = "-press"
        onEntered: {
            appWindow.tipString = root.btnTips
            appWindow.tipVisible = root.btnTips !== ""
            if (!root.isFocused)
                root.imgSrcSuffix = "-hover"
        }
        onExited: {
            root.imgSrcSuffix = root.isFocused ? "-press" : ""
            appWindow.tipString = ""
        }
        onReleased: root.imgSrcSuffix = containsMouse && !root.isFocused ? "-hover" : (root.isFocused ? "-press" : "")
        onPositionChanged: appWindow.mouseGlobalPos = mapToGlobal(mouse.x, mouse.y)
        onClicked: root.clicked()
    }
    FocusFrame {}
}
