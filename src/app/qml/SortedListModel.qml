import QtQuick 2.12

// A list model that sorts itself in ascending order of one role. Equal values
// may change places; texts compare by character codes.
ListModel {
    id: model
    property string sortedBy: "name"

    function swap(a, b) {
        if (a < b) {
            move(a, b, 1)
            move(b - 1, a, 1)
        } else if (a > b) {
            move(b, a, 1)
            move(a - 1, b, 1)
        }
    }

    function partition(begin, end, pivot) {
        var piv = get(pivot)[sortedBy]
        swap(pivot, end - 1)
        var store = begin
        for (var i = begin; i < end - 1; ++i) {
            if (get(i)[sortedBy] < piv) {
                swap(store, i)
                ++store
            }
        }
        swap(end - 1, store)
        return store
    }

    function qsort(begin, end) {
        if (end - 1 > begin) {
            var pivot = begin + Math.floor(Math.random() * (end - begin))
            pivot = partition(begin, end, pivot)
            qsort(begin, pivot)
            qsort(pivot + 1, end)
        }
    }

    function quick_sort() {
        qsort(0, count)
    }
}
