import QtQuick 2.12
import QtQuick.Dialogs 1.2

// The file chooser for a video to play on the receivers; loaded only when asked for.
FileDialog {
    title: qsTr("Please choose a video file")
    folder: shortcuts.pictures
    selectMultiple: false
    selectExisting: true
    nameFilters: [qsTr("Video files (*.mp4)")]
}
