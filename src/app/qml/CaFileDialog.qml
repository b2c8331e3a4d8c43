import QtQuick 2.12
import QtQuick.Dialogs 1.2

// The file chooser for the receivers' CA file; loaded only when asked for.
FileDialog {
    title: qsTr("Choose the CA file")
    folder: shortcuts.home
    selectMultiple: false
    selectExisting: true
    nameFilters: [qsTr("Certificate files (*.pem *.crt *.cer)"), qsTr("All files (*)")]
}
