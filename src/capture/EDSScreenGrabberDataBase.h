#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// Base of the grabber's data objects: an identifier for the owner and a
// reference count with the names of its holders. An object on the heap
// deletes itself when its last reference goes.
class EDSScreenGrabberDataBase
{
public:
    explicit EDSScreenGrabberDataBase(int id);
    virtual ~EDSScreenGrabberDataBase();

    EDSScreenGrabberDataBase(const EDSScreenGrabberDataBase&) = delete;
    EDSScreenGrabberDataBase& operator=(const EDSScreenGrabberDataBase&) = delete;

    // A non-empty holder name is recorded with the reference.
    void mpRef(const QString& holder);
    // Releasing more references than were taken stops the program.
    void mpUnRef(const QString& holder);
    QStringList mfGetLockers();
    int mfGetRefCount();
    int mfGetID() const { return mvID; }
    bool mfIsInUse();

private:
    int mvID;
    QMutex mvLock;
    int mvRefCounter = 0;
    QStringList mvLockers;
};
