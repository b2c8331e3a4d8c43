/*
 * Runs posted routines on threads that lend themselves to the pool, with all state guarded by one
 * mutex. Each queued item adds one wake-up to Work; each waiting worker takes one wake-up and then
 * the front item, if there is one. Destroy sets Terminating, adds a wake-up per thread and waits
 * on Done until the last worker leaves.
 */
#include "dlna/upnp/ILibThreadPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

struct ILibThreadPool
{
    struct Item
    {
        ILibThreadPool_Handler Callback;
        void* User;
    };
    std::mutex Lock; // guards everything below
    std::condition_variable WorkPosted;
    std::condition_variable Done;
    std::deque<Item> Queue;
    int Work = 0; // posted, not yet taken wake-ups
    int ThreadCount = 0;
    bool Terminating = false;
};

ILibThreadPool* ILibThreadPool_Create()
{
    return new ILibThreadPool;
}

void ILibThreadPool_AddThread(ILibThreadPool* pool)
{
    std::unique_lock<std::mutex> lock(pool->Lock);
    ++pool->ThreadCount;
    for (;;) {
        pool->WorkPosted.wait(lock, [pool] { return pool->Work > 0; });
        --pool->Work;
        bool haveItem = false;
        ILibThreadPool::Item item{nullptr, nullptr};
        if (!pool->Queue.empty()) {
            item = pool->Queue.front();
            pool->Queue.pop_front();
            haveItem = true;
        }
        // Once the pool is terminating, a taken item is dropped without running. The lock is
        // released around the routine so that the routine can queue more work.
        if (haveItem && !pool->Terminating) {
            lock.unlock();
            item.Callback(pool, item.User);
            lock.lock();
        }
        if (pool->Terminating)
            break;
    }
    if (--pool->ThreadCount == 0)
        pool->Done.notify_all();
}

void ILibThreadPool_QueueUserWorkItem(ILibThreadPool* pool, void* user, ILibThreadPool_Handler callback)
{
    std::unique_lock<std::mutex> lock(pool->Lock);
    if (pool->ThreadCount > 0) {
        pool->Queue.push_back({callback, user});
        ++pool->Work;
        pool->WorkPosted.notify_one();
        return;
    }
    lock.unlock();
    callback(pool, user);
}

int ILibThreadPool_GetThreadCount(ILibThreadPool* pool)
{
    std::lock_guard<std::mutex> lock(pool->Lock);
    return pool->ThreadCount;
}

void ILibThreadPool_Destroy(ILibThreadPool* pool)
{
    {
        std::unique_lock<std::mutex> lock(pool->Lock);
        pool->Terminating = true;
        // Wake-ups with no item let each worker out of its wait; with no workers, the wait returns
        // at once.
        pool->Work += pool->ThreadCount;
        pool->WorkPosted.notify_all();
        pool->Done.wait(lock, [pool] { return pool->ThreadCount == 0; });
    }
    delete pool;
}
