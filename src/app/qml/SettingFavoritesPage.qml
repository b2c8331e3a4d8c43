import QtQuick 2.12
import FileSaveDialog 1.0

// Favorites: which list the main window opens with, where the favourites
// file is, and importing or exporting it.
Item {
    id: page
    objectName: "favoritesPage"

    property bool showFavorites: settingWindow.isShowDefaultFavorites
    readonly property string favoritesPath: localPath(ctrl.getFavoritesFileUrl())

    function localPath(url) {
        return url.toString().replace("file:///", "/")
    }

    function importFavorites(url) {
        fileProxy.importFavoriteXML(localPath(url))
        ctrl.transferFavoriteFormat()
        appWindow.reloadFavoriteList()
    }

    function exportFavorites(url) {
        fileProxy.exportFavoriteXML(localPath(url))
    }

    SettingLabel {
        id: defaultLabel
        y: 30
        text: qsTr("Default List:")
    }
    Row {
        x: defaultLabel.width + 15
        anchors.verticalCenter: defaultLabel.verticalCenter
        spacing: 24
        SettingRadioButton {
            objectName: "autoDiscoveryChoice"
            text: qsTr("Auto Discovery")
            checked: !page.showFavorites
            onClicked: {
                page.showFavorites = false
                ctrl.setSettingsValue("DEFAULT_DEVICE_LIST", "Auto")
            }
        }
        SettingRadioButton {
            objectName: "favoritesChoice"
            text: qsTr("Favorites")
            checked: page.showFavorites
            onClicked: {
                page.showFavorites = true
                ctrl.setSettingsValue("DEFAULT_DEVICE_LIST", "Favorites")
            }
        }
    }

    SettingLabel {
        id: listLabel
        y: 70
        text: qsTr("Favorite List:")
    }
    Rectangle {
        id: pathBox
        x: listLabel.width + 15
        y: listLabel.y - 4
        width: 339
        height: 68
        radius: 8
        color: "#b7b7b7"
        Text {
            objectName: "favoritesPath"
            anchors.fill: parent
            anchors.margins: 8
            text: page.favoritesPath
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideRight
            maximumLineCount: 3
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 13
            color: "black"
        }
    }
    Row {
        anchors.left: pathBox.left
        anchors.top: pathBox.bottom
        anchors.topMargin: 16
        spacing: 12
        TextButton {
            objectName: "importButton"
            btnString: qsTr("Import")
            txtSize: 14
            onClicked: importLoader.open()
        }
        TextButton {
            objectName: "exportButton"
            btnString: qsTr("Export")
            txtSize: 14
            onClicked: exportDialog.open()
        }
    }

    Loader {
        id: importLoader
        active: false
        source: "FavoriteImportDialog.qml"
        function open() {
            active = true
            if (item)
                item.open()
        }
        Connections {
            target: importLoader.item
            function onAccepted() { page.importFavorites(importLoader.item.fileUrl) }
        }
    }
    FileSaveDialog {
        id: exportDialog
        title: qsTr("Save file")
        filename: "favorite.xml"
        nameFilters: [qsTr("XML files (*.xml)")]
        onAccepted: page.exportFavorites(fileUrl)
    }
}
