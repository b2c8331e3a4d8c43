import QtQuick 2.12

// The position of a video played on the receiver. Dragging the handle asks
// for a new position by writing seekPosition (in seconds); the arrow keys
// step the handle while it has the keyboard focus.
Item {
    id: seekBar
    objectName: "seekBar"
    implicitHeight: 6

    property int duration: 0
    property int playPosition: 0
    property int seekPosition: 0
    property bool seeking: false
    readonly property int keyStep: 10

    function formatTime(seconds) {
        if (!seconds || seconds <= 0)
            return "0:00"
        var whole = Math.floor(seconds)
        var rest = whole % 60
        return Math.floor(whole / 60) + ":" + (rest < 10 ? "0" : "") + rest
    }

    function positionX() {
        return duration > 0 ? playPosition / duration * width : 0
    }

    // Written even when the value stays the same: seeking back to the same
    // spot after the video moved on is a new request.
    function requestSeek(seconds) {
        if (duration <= 0)
            return
        var target = Math.max(0, Math.min(duration, Math.round(seconds)))
        if (target === seekPosition)
            seekPositionChanged()
        else
            seekPosition = target
    }

    function finishDrag() {
        if (width > 0)
            requestSeek(handle.x * duration / width)
        seeking = false
        handle.x = Qt.binding(positionX)
    }

    Rectangle {
        id: played
        objectName: "seekPlayed"
        anchors.verticalCenter: parent.verticalCenter
        width: seekBar.positionX()
        height: 1
        color: "white"
    }
    Text {
        objectName: "seekPositionText"
        x: 10
        anchors.bottom: parent.top
        anchors.bottomMargin: 5
        width: 90
        horizontalAlignment: Text.AlignLeft
        text: seekBar.formatTime(seekBar.playPosition)
        color: "white"
        font.pixelSize: 11
    }
    Text {
        objectName: "seekDurationText"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: parent.top
        anchors.bottomMargin: 5
        width: 90
        horizontalAlignment: Text.AlignRight
        text: seekBar.formatTime(seekBar.duration)
        color: "white"
        font.pixelSize: 11
    }

    Rectangle {
        id: handle
        objectName: "seekHandle"
        x: seekBar.positionX()
        width: 3
        height: seekBar.height
        color: "white"
        activeFocusOnTab: seekBar.enabled

        Keys.onLeftPressed: seekBar.requestSeek(seekBar.playPosition - seekBar.keyStep)
        Keys.onRightPressed: seekBar.requestSeek(seekBar.playPosition + seekBar.keyStep)

        MouseArea {
            id: dragArea
            anchors.centerIn: parent
            width: seekBar.height * 2
            height: seekBar.height
            enabled: seekBar.enabled
            drag.target: handle
            drag.axis: Drag.XAxis
            drag.minimumX: 0
            drag.maximumX: seekBar.width
            drag.threshold: 0
            // The handle stays under the pointer from the first move on.
            drag.smoothed: false
            onPressed: seekBar.seeking = true
            onReleased: seekBar.finishDrag()
            onCanceled: seekBar.finishDrag()
        }
        FocusFrame {}
    }
}
