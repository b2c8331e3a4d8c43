import QtQuick 2.12

// One of our SVG pictures, drawn at the screen's pixel ratio. The toolkit
// renders a vector picture at the asked size times that ratio only once a
// size is asked for, so the drawing's own size, known after the first load,
// becomes the asked size.
Image {
    property bool sizePinned: false
    onStatusChanged: {
        if (status !== Image.Ready || sizePinned || sourceSize.width <= 0)
            return
        sizePinned = true
        sourceSize = Qt.size(sourceSize.width, sourceSize.height)
    }
}
