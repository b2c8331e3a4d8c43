#pragma once

#include "capture/EDSScreenGrabberDataBase.h"

// Keeps a data object referenced under a holder name "<name>_<generation>";
// every copy is one generation further (Grabber_01, Grabber_02, ...).
class EDSScreenGrabberDataWrapper
{
public:
    EDSScreenGrabberDataWrapper();
    EDSScreenGrabberDataWrapper(const QString& name, EDSScreenGrabberDataBase* data);
    EDSScreenGrabberDataWrapper(const EDSScreenGrabberDataWrapper& other);
    EDSScreenGrabberDataWrapper& operator=(const EDSScreenGrabberDataWrapper& other);
    ~EDSScreenGrabberDataWrapper();

    EDSScreenGrabberDataBase* mfGetData() const { return mvData; }
    QString mfGetHolderName() const;

private:
    QString mvName = QStringLiteral("EDSScreenGrabberDataWrapper");
    int mvGeneration = 0;
    EDSScreenGrabberDataBase* mvData = nullptr;
};
