import QtQuick 2.12
import Device 1.0

// Page 1: the favourites sorted by name, each marked as discovered when a
// receiver with the same name and address is on the network.
ListView {
    id: favoriteList
    objectName: "favoriteList"
    currentIndex: -1
    clip: true
    model: visualModel
    keyNavigationEnabled: true
    activeFocusOnTab: true

    property string searchKeyword: ""
    property var sourceModel: null
    property var deviceList: null

    SortedListModel { id: visualModel; sortedBy: "name" }
    ListModel { id: searchModel }

    function refreshList() {
        visualModel.clear()
        if (!sourceModel)
            return
        for (var f = 0; f < sourceModel.count; ++f) {
            var fav = sourceModel.get(f)
            var discovered = false
            var type = Device.PL_HW_GATRA
            for (var d = 0; d < deviceListModel.count; ++d) {
                var found = deviceListModel.get(d)
                if (found.name === fav.name && found.ip === fav.ip) {
                    discovered = true
                    type = found.type
                    break
                }
            }
            visualModel.append({ name: fav.name, ip: fav.ip, discovered: discovered, type: type })
        }
        visualModel.quick_sort()
        if (model === searchModel)
            search(searchKeyword)
    }

    function search(keyword) {
        console.log("search keyword = " + keyword)
        searchKeyword = keyword
        searchModel.clear()
        var lower = keyword.toLowerCase()
        for (var i = 0; i < visualModel.count; ++i) {
            var row = visualModel.get(i)
            if (row.name.toLowerCase().indexOf(lower) !== -1)
                searchModel.append(row)
        }
        model = searchModel
    }

    function clearSerach() {
        searchKeyword = ""
        model = visualModel
    }

    Connections {
        target: favoriteList.sourceModel
        function onCountChanged() {
            console.log("favoriteListModel onCountChanged, count = " + favoriteList.sourceModel.count)
            favoriteList.refreshList()
            if (favoriteList.deviceList)
                favoriteList.deviceList.refreshList()
        }
    }

    delegate: DeviceListDelegate {
        width: favoriteList.width
        keyword: favoriteList.searchKeyword
    }
}
