#pragma once

// Readers-writer lock of the UPnP stack: many readers or one writer, writers
// first once one waits. After shutdown every operation returns 1 at once and
// every waiter is released. It can live on a chain, which then shuts it down
// and destroys it when the chain ends.

#include "dlna/upnp/ILibChain.h"

struct ILibReaderWriterLock;

ILibReaderWriterLock* ILibReaderWriterLock_Create();
ILibReaderWriterLock* ILibReaderWriterLock_CreateEx(ILibChain* chain);
// 0 with the lock held, 1 once the lock is shut down.
int ILibReaderWriterLock_ReadLock(ILibReaderWriterLock* lock);
int ILibReaderWriterLock_ReadUnLock(ILibReaderWriterLock* lock);
int ILibReaderWriterLock_WriteLock(ILibReaderWriterLock* lock);
int ILibReaderWriterLock_WriteUnLock(ILibReaderWriterLock* lock);
void ILibReaderWriterLock_Destroy(ILibReaderWriterLock* lock);
// Callers waiting for the lock right now.
int ILibReaderWriterLock_Waiters(ILibReaderWriterLock* lock);
