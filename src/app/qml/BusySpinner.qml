import QtQuick 2.12

// Eight dots turning round while something runs; still when animations are off.
Item {
    id: spinner
    property bool running: true
    width: 48
    height: 48
    Repeater {
        model: 8
        Rectangle {
            width: 8; height: 8; radius: 4
            color: "white"
            opacity: 0.3 + 0.7 * index / 7
            x: spinner.width / 2 - 4 + 18 * Math.cos(index * Math.PI / 4)
            y: spinner.height / 2 - 4 + 18 * Math.sin(index * Math.PI / 4)
        }
    }
    RotationAnimator on rotation {
        from: 0; to: 360
        duration: 1000
        loops: Animation.Infinite
        running: spinner.running && spinner.visible && appWindow.animated
    }
}
