#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

// Which rows of a captured frame differ from an earlier frame of the same
// source, so that a consumer which kept its picture of that earlier frame
// redoes only those rows. Anything it cannot vouch for reads "all changed".
struct FrameChanges
{
    // Rows [first, end), ascending, apart from each other.
    using Rows = std::vector<std::pair<int, int>>;
    // More separate spans are joined across their smallest gaps.
    static constexpr size_t kMaxSpans = 16;

    // This frame's number, unique in the process; 0 for none.
    uint64_t id = 0;
    // The frame the rows are relative to; 0: unknown, every row changed.
    uint64_t basedOn = 0;
    Rows rows;

    static uint64_t nextId()
    {
        static std::atomic<uint64_t> last{0};
        return ++last;
    }

    bool known() const { return id != 0 && basedOn != 0; }

    void addRows(int first, int end)
    {
        if (first >= end)
            return;
        auto at = std::lower_bound(rows.begin(), rows.end(), std::make_pair(first, end));
        at = rows.insert(at, {first, end});
        // Joins the new span with every neighbour it touches or overlaps.
        if (at != rows.begin() && std::prev(at)->second >= at->first)
            at = std::prev(at);
        while (std::next(at) != rows.end() && at->second >= std::next(at)->first) {
            at->second = std::max(at->second, std::next(at)->second);
            rows.erase(std::next(at));
        }
        while (rows.size() > kMaxSpans) {
            size_t narrowest = 0;
            for (size_t i = 1; i + 1 < rows.size(); ++i)
                if (rows[i + 1].first - rows[i].second < rows[narrowest + 1].first - rows[narrowest].second)
                    narrowest = i;
            rows[narrowest].second = rows[narrowest + 1].second;
            rows.erase(rows.begin() + long(narrowest) + 1);
        }
    }

    void addRows(const Rows& more)
    {
        for (const auto& span : more)
            addRows(span.first, span.second);
    }
};
