#pragma once

#include <memory>

class KSNearcueItem;

// What the proximity detector tells its delegate; every call is optional.
// Threads: state changes and errors come on the scanner's thread, discovery
// and status changes on the main thread, the closest receiver on the
// detector's evaluating queue.
class KSNearcueHandlerDelegate
{
public:
    enum ItemStatus : unsigned { kDisconnected = 0, kConnected = 1, kResolved = 2, kNameChanged = 3 };

    virtual ~KSNearcueHandlerDelegate() = default;
    virtual void nearcueStateDidChange(int /*state*/) { }
    virtual void nearcueDidDiscoverItem(const std::shared_ptr<KSNearcueItem>& /*item*/) { }
    // A new closest receiver; null when the closest one went away and no
    // other has taken its place yet. A hint: the presenter confirms a login.
    virtual void nearcueClosestItemDidChange(const std::shared_ptr<KSNearcueItem>& /*item*/) { }
    virtual void nearcueItemStatusDidChange(const std::shared_ptr<KSNearcueItem>& /*item*/, unsigned /*status*/) { }
    virtual void nearcueOnError(int /*code*/) { }
};
