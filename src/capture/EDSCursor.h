#pragma once

#include <QImage>
#include <QMutex>

// One cursor shape with its hot spot. Cursors shared through EDSCursorWrapper
// live on the heap and free themselves when the last reference goes.
class EDSCursor
{
public:
    EDSCursor() = default;
    ~EDSCursor() = default;
    // Copies the shape, not the reference count.
    EDSCursor(const EDSCursor& other);
    EDSCursor& operator=(const EDSCursor& other);

    void mpRef();
    void mpUnRef();
    int mfGetRefCount();

    bool mvValid = false;
    unsigned int mvID = 0;
    QImage mvAndMask;
    QImage mvXorImage;
    QImage mvColorImage;
    int mvHotSpotX = 0;
    int mvHotSpotY = 0;
    bool mvColor = false;

private:
    int mvRefCount = 0;
    QMutex mvLock;
};
