import QtQuick 2.12

// Moves its window by a drag with the left button. The move starts once the
// pointer has moved with the button held, never at the press: a window
// manager handed the move at the press of a quick click gets it after the
// release and keeps the window on the pointer until the next click. Where
// the window manager cannot move the window, it follows the pointer's
// screen position, which the move leaves alone.
MouseArea {
    id: area
    property var window
    property bool dragging: false
    property bool following: false
    property point pressedAt
    property point startedAt

    function stop() {
        dragging = false
        following = false
    }

    onPressed: {
        stop()
        pressedAt = mapToGlobal(mouse.x, mouse.y)
        startedAt = Qt.point(window.x, window.y)
    }
    onPositionChanged: {
        if (!(pressedButtons & Qt.LeftButton))
            return
        var at = mapToGlobal(mouse.x, mouse.y)
        if (!dragging) {
            var distance = Qt.styleHints.startDragDistance
            if (Math.abs(at.x - pressedAt.x) < distance && Math.abs(at.y - pressedAt.y) < distance)
                return
            dragging = true
            following = !window.startSystemMove()
        }
        if (following) {
            window.x = startedAt.x + at.x - pressedAt.x
            window.y = startedAt.y + at.y - pressedAt.y
        }
    }
    onReleased: stop()
    onCanceled: stop()
}
