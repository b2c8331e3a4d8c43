/*
 * Counts references to cursors kept on the heap: mpRef and mpUnRef change the count under the
 * cursor's own mutex, and the last mpUnRef deletes the object.
 */
#include "capture/EDSCursor.h"

#include <QMutexLocker>

// A copy starts with its own mutex and a count of 0, since QMutex cannot be copied.
EDSCursor::EDSCursor(const EDSCursor& other)
    : mvValid(other.mvValid), mvID(other.mvID), mvAndMask(other.mvAndMask), mvXorImage(other.mvXorImage),
      mvColorImage(other.mvColorImage), mvHotSpotX(other.mvHotSpotX), mvHotSpotY(other.mvHotSpotY),
      mvColor(other.mvColor)
{
}

EDSCursor& EDSCursor::operator=(const EDSCursor& other)
{
    if (this == &other)
        return *this;
    mvValid = other.mvValid;
    mvID = other.mvID;
    mvAndMask = other.mvAndMask;
    mvXorImage = other.mvXorImage;
    mvColorImage = other.mvColorImage;
    mvHotSpotX = other.mvHotSpotX;
    mvHotSpotY = other.mvHotSpotY;
    mvColor = other.mvColor;
    return *this;
}

void EDSCursor::mpRef()
{
    QMutexLocker lock(&mvLock);
    ++mvRefCount;
}

void EDSCursor::mpUnRef()
{
    int count = 0;
    {
        QMutexLocker lock(&mvLock);
        if (mvRefCount <= 0)
            qFatal("EDSCursor::mpUnRef without a reference");
        count = --mvRefCount;
    }
    // Deleted only after the locker's scope ends, because deleting the object destroys the mutex
    // the locker holds.
    if (count == 0)
        delete this;
}

int EDSCursor::mfGetRefCount()
{
    QMutexLocker lock(&mvLock);
    return mvRefCount;
}
