import QtQuick 2.12
import Device 1.0

// Page 0: connected receivers first, then favourites not seen on the
// network, then every discovered receiver sorted by name.
ListView {
    id: deviceList
    objectName: "deviceList"
    currentIndex: -1
    clip: true
    model: visualModel
    keyNavigationEnabled: true
    activeFocusOnTab: true

    property string searchKeyword: ""
    property var favoriteList: null

    ListModel { id: visualModel }
    ListModel { id: searchModel }
    SortedListModel { id: sortedDeviceListModel; sortedBy: "name" }

    function sameEntry(a, name, ip) { return a.name === name && a.ip === ip }

    function refreshList() {
        visualModel.clear()
        if (appWindow.isConnecting) {
            for (var c = 0; c < currentReceivers.count; ++c) {
                var current = currentReceivers.get(c)
                visualModel.append({ name: current.name, ip: current.ip, discovered: true, type: Device.PL_HW_GATRA })
            }
        }
        var favorites = favoriteList ? favoriteList.model : null
        if (favorites) {
            for (var f = 0; f < favorites.count; ++f) {
                var fav = favorites.get(f)
                if (currentReceivers.contains({ name: fav.name, ip: fav.ip }))
                    continue
                visualModel.append({ name: fav.name, ip: fav.ip, discovered: fav.discovered, type: fav.type })
            }
        }
        if (deviceListModel.count === 0) {
            refreshSearch()
            return
        }
        sortedDeviceListModel.clear()
        for (var d = 0; d < deviceListModel.count; ++d) {
            var found = deviceListModel.get(d)
            if (currentReceivers.contains({ name: found.name, ip: found.ip }))
                continue
            if (favorites) {
                for (var k = 0; k < visualModel.count; ++k) {
                    if (sameEntry(visualModel.get(k), found.name, found.ip)) {
                        visualModel.remove(k)
                        break
                    }
                }
            }
            sortedDeviceListModel.append({ name: found.name, ip: found.ip, discovered: true, type: found.type })
        }
        sortedDeviceListModel.quick_sort()
        for (var s = 0; s < sortedDeviceListModel.count; ++s)
            visualModel.append(sortedDeviceListModel.get(s))
        refreshSearch()
    }

    function refreshSearch() {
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
        target: deviceListModel
        function onCountChanged() {
            console.log("deviceListModel onCountChanged, count = " + deviceListModel.count)
            deviceList.refreshList()
        }
    }

    delegate: DeviceListDelegate {
        width: deviceList.width
        keyword: deviceList.searchKeyword
    }
}
