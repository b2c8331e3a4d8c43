import QtQuick 2.12
import QtQuick.Dialogs 1.2

// The file chooser for importing a favourites file; loaded only when asked for.
FileDialog {
    title: qsTr("Please choose file(s)")
    folder: shortcuts.documents
    selectMultiple: false
    selectExisting: true
    nameFilters: [qsTr("Favorite files (*.xml)")]
}
