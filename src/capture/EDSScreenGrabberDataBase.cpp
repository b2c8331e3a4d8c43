/*
 * Counts references to a shared grabber data object under one mutex and keeps a list of holder
 * names beside the count. Calls to mpRef and mpUnRef must be paired, and the release that brings
 * the count to zero deletes the object.
 */
#include "capture/EDSScreenGrabberDataBase.h"

#include <QMutexLocker>

EDSScreenGrabberDataBase::EDSScreenGrabberDataBase(int id) : mvID(id)
{
}

EDSScreenGrabberDataBase::~EDSScreenGrabberDataBase() = default;

void EDSScreenGrabberDataBase::mpRef(const QString& holder)
{
    QMutexLocker lock(&mvLock);
    ++mvRefCounter;
    if (!holder.isEmpty())
        mvLockers.append(holder);
}

void EDSScreenGrabberDataBase::mpUnRef(const QString& holder)
{
    int count = 0;
    {
        QMutexLocker lock(&mvLock);
        Q_ASSERT_X(mvRefCounter > 0, "EDSScreenGrabberDataBase::mpUnRef", "mvRefCounter > 0");
        if (mvRefCounter <= 0)
            qFatal("mvRefCounter > 0");
        count = --mvRefCounter;
        if (!holder.isEmpty())
            mvLockers.removeOne(holder);
    }
    // The delete runs after the locker's scope has ended, because the mutex is a member and would
    // otherwise be destroyed while still locked.
    if (count == 0)
        delete this;
}

QStringList EDSScreenGrabberDataBase::mfGetLockers()
{
    QMutexLocker lock(&mvLock);
    return mvLockers;
}

int EDSScreenGrabberDataBase::mfGetRefCount()
{
    QMutexLocker lock(&mvLock);
    return mvRefCounter;
}

bool EDSScreenGrabberDataBase::mfIsInUse()
{
    QMutexLocker lock(&mvLock);
    return mvRefCounter > 1;
}
