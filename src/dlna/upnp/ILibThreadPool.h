#pragma once

// A small worker pool: threads join with ILibThreadPool_AddThread and work
// until the pool is destroyed. Items still queued at destruction are dropped.

struct ILibThreadPool;

using ILibThreadPool_Handler = void (*)(ILibThreadPool* pool, void* user);

ILibThreadPool* ILibThreadPool_Create();
// Makes the calling thread a worker; returns when the pool is destroyed.
void ILibThreadPool_AddThread(ILibThreadPool* pool);
// Without workers the routine runs at once on the calling thread.
void ILibThreadPool_QueueUserWorkItem(ILibThreadPool* pool, void* user, ILibThreadPool_Handler callback);
int ILibThreadPool_GetThreadCount(ILibThreadPool* pool);
void ILibThreadPool_Destroy(ILibThreadPool* pool);
