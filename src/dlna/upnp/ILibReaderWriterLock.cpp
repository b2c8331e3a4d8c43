/*
 * A reader-writer lock built on one mutex and its condition variables. Readers wait while any
 * writer holds or awaits the lock, so waiting writers go first; a writer waits until no writer is
 * active and no reader holds it. Shutdown sets a flag, wakes every waiter and blocks until all
 * callers counted in Inside have left; after that, every call returns 1 instead of locking.
 * ILibReaderWriterLock_Destroy runs shutdown before deleting, and the chain-registered form runs
 * it through the Destroy hook.
 */
#include "dlna/upnp/ILibReaderWriterLock.h"

#include <condition_variable>
#include <mutex>

// Every counter is read and changed only under CounterLock; Changed wakes lock waiters and Left
// wakes shutdown.
struct ILibReaderWriterLock : ILibChainObject
{
    std::mutex CounterLock;
    std::condition_variable Changed;
    int ActiveReaders = 0;
    int WaitingReaders = 0;
    int Writers = 0; // active or waiting
    bool WriterActive = false;
    bool ShuttingDown = false;
    int Inside = 0; // waiters that have not yet left an operation
    std::condition_variable Left;
};

namespace
{

// Marks one caller inside an operation, so shutdown waits for it to leave.
struct Presence
{
    ILibReaderWriterLock* Lock;
    // Built after the guard in each lock call, so it is destroyed before the guard and every
    // change to Inside happens under CounterLock.
    explicit Presence(ILibReaderWriterLock* lock) : Lock(lock) { ++Lock->Inside; }
    ~Presence()
    {
        if (--Lock->Inside == 0)
            Lock->Left.notify_all();
    }
};

void shutDown(ILibReaderWriterLock* lock)
{
    std::unique_lock<std::mutex> guard(lock->CounterLock);
    lock->ShuttingDown = true;
    lock->Changed.notify_all();
    // The wait releases CounterLock, which lets woken waiters take it, see ShuttingDown and leave.
    lock->Left.wait(guard, [lock] { return lock->Inside == 0; });
}

void destroyOnChain(void* object)
{
    shutDown(static_cast<ILibReaderWriterLock*>(object));
}

} // namespace

ILibReaderWriterLock* ILibReaderWriterLock_Create()
{
    return new ILibReaderWriterLock;
}

ILibReaderWriterLock* ILibReaderWriterLock_CreateEx(ILibChain* chain)
{
    auto* lock = new ILibReaderWriterLock;
    lock->Destroy = destroyOnChain;
    ILibChain_SafeAdd(chain, lock);
    return lock;
}

int ILibReaderWriterLock_ReadLock(ILibReaderWriterLock* lock)
{
    std::unique_lock<std::mutex> guard(lock->CounterLock);
    if (lock->ShuttingDown)
        return 1;
    Presence inside(lock);
    ++lock->WaitingReaders;
    // Writers counts waiting writers too, so once a writer starts waiting, new readers block.
    lock->Changed.wait(guard, [lock] { return lock->ShuttingDown || lock->Writers == 0; });
    --lock->WaitingReaders;
    if (lock->ShuttingDown)
        return 1;
    ++lock->ActiveReaders;
    return 0;
}

int ILibReaderWriterLock_ReadUnLock(ILibReaderWriterLock* lock)
{
    std::lock_guard<std::mutex> guard(lock->CounterLock);
    if (lock->ShuttingDown)
        return 1;
    // Waking on the last reader lets a waiting writer proceed; the test keeps an extra unlock from
    // going below zero.
    if (lock->ActiveReaders > 0 && --lock->ActiveReaders == 0)
        lock->Changed.notify_all();
    return 0;
}

int ILibReaderWriterLock_WriteLock(ILibReaderWriterLock* lock)
{
    std::unique_lock<std::mutex> guard(lock->CounterLock);
    if (lock->ShuttingDown)
        return 1;
    Presence inside(lock);
    ++lock->Writers;
    lock->Changed.wait(guard,
                       [lock] { return lock->ShuttingDown || (!lock->WriterActive && lock->ActiveReaders == 0); });
    if (lock->ShuttingDown) {
        --lock->Writers;
        return 1;
    }
    lock->WriterActive = true;
    return 0;
}

int ILibReaderWriterLock_WriteUnLock(ILibReaderWriterLock* lock)
{
    std::lock_guard<std::mutex> guard(lock->CounterLock);
    if (lock->ShuttingDown)
        return 1;
    if (lock->WriterActive) {
        lock->WriterActive = false;
        --lock->Writers;
        lock->Changed.notify_all();
    }
    return 0;
}

void ILibReaderWriterLock_Destroy(ILibReaderWriterLock* lock)
{
    // Shutdown runs first so that no waiter is still inside a wait on these condition variables
    // when the memory is freed.
    shutDown(lock);
    delete lock;
}

int ILibReaderWriterLock_Waiters(ILibReaderWriterLock* lock)
{
    std::lock_guard<std::mutex> guard(lock->CounterLock);
    return lock->Inside;
}
