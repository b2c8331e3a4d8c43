/*
 * Ties a reference on an EDSScreenGrabberDataBase to each wrapper's lifetime. Construction and
 * copying call mpRef, while destruction and reassignment call mpUnRef, each under the wrapper's
 * current holder name. A default-constructed wrapper holds no object and touches no count.
 */
#include "capture/EDSScreenGrabberDataWrapper.h"

EDSScreenGrabberDataWrapper::EDSScreenGrabberDataWrapper() = default;

EDSScreenGrabberDataWrapper::EDSScreenGrabberDataWrapper(const QString& name, EDSScreenGrabberDataBase* data)
    : mvName(name), mvData(data)
{
    if (mvData)
        mvData->mpRef(mfGetHolderName());
}

EDSScreenGrabberDataWrapper::EDSScreenGrabberDataWrapper(const EDSScreenGrabberDataWrapper& other)
    : mvName(other.mvName), mvGeneration(other.mvGeneration + 1), mvData(other.mvData)
{
    if (mvData)
        mvData->mpRef(mfGetHolderName());
}

EDSScreenGrabberDataWrapper& EDSScreenGrabberDataWrapper::operator=(const EDSScreenGrabberDataWrapper& other)
{
    if (this == &other)
        return *this;
    // Referenced before the own reference goes, in case both hold one object.
    EDSScreenGrabberDataBase* old = mvData;
    // The old name is taken before the name and generation change, so the old object releases the
    // same holder name it recorded.
    const QString oldHolder = mfGetHolderName();
    mvName = other.mvName;
    mvGeneration = other.mvGeneration + 1;
    mvData = other.mvData;
    if (mvData)
        mvData->mpRef(mfGetHolderName());
    if (old)
        old->mpUnRef(oldHolder);
    return *this;
}

EDSScreenGrabberDataWrapper::~EDSScreenGrabberDataWrapper()
{
    if (mvData)
        mvData->mpUnRef(mfGetHolderName());
}

QString EDSScreenGrabberDataWrapper::mfGetHolderName() const
{
    // The name "Grabber" at generation 3 gives "Grabber_03"; generation 100 is wider than the
    // field and gives "Grabber_100".
    return mvName + QString("_%1").arg(mvGeneration, 2, 10, QChar('0'));
}
