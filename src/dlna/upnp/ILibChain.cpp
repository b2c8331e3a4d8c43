/*
 * Runs a single-threaded event loop: each pass asks every chain object to add descriptors and
 * shorten the wait through PreSelect, polls them together with a wake pipe, then hands the ready
 * sets to every PostSelect. A timer monitor, created with the chain as its first object, keeps
 * callbacks in an expiry-ordered multimap and fires the due ones from its PreSelect while
 * shortening the wait to the next expiry. Other threads reach the chain through that monitor:
 * SafeAdd and SafeRemove queue zero-delay timers so the object list changes on the chain thread,
 * and a byte written to the wake pipe interrupts a running poll. When the stop flag is seen, every
 * Destroy runs, then the records and the chain itself are freed.
 */
#include "dlna/upnp/ILibChain.h"

#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/UpnpLog.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <list>
#include <map>
#include <mutex>

namespace
{

constexpr int kOneDayMs = 86400 * 1000; // a chain with nothing to do waits this long

// Guards every write to a wake pipe and the pipe's entry into the wait set,
// so a wake never writes to a pipe that the ending chain has closed.
std::mutex& wakeLock()
{
    // A function-local static, so one lock serves every chain in the process.
    static std::mutex lock;
    return lock;
}

// One pending callback: Expired runs when it is due, Destroy when it is dropped unfired by
// removal, flush, cancellation or the end of its monitor.
struct Timer
{
    void* Data;
    ILibLifeTime_OnCallback Expired;
    ILibLifeTime_OnCallback Destroy;
};

} // namespace

// The timer monitor is itself a chain object: its PreSelect fires due timers and its Destroy drops
// the rest.
struct ILibLifeTime : ILibChainObject
{
    ILibChain* Chain = nullptr;
    std::mutex TimerLock; // taken first when both are held
    std::mutex CancelledLock;
    std::multimap<int64_t, Timer> Timers; // by expiry; equal expiries in the order added
    // Data pointers removed while absent from Timers; a check that has already taken its due
    // timers out looks here before firing each one.
    std::list<void*> Cancelled;
    // Set once by lifeTimeDestroy; afterwards AddEx runs the destroy routine at once instead of
    // queuing.
    bool Destroyed = false;
};

struct ILibChain
{
    // Set from any thread; the loop tests it only between passes, so a running pass finishes
    // first.
    std::atomic<int> TerminateFlag{0};
    std::atomic<int> RunningFlag{0};
    // Both ends are -1 before the loop starts and after it ends; they change only under wakeLock.
    int WakeRead = -1;
    int WakeWrite = -1;
    // Created with the chain, so it is always Objects[0].
    ILibLifeTime* Timer = nullptr;
    std::vector<ILibChainObject*> Objects;
    // Returns milliseconds, since AddEx adds a millisecond delay to it.
    ILibClock Clock;
    std::atomic<pthread_t> Thread{};
};

// Negative descriptors and duplicates are ignored, so the vector stays a set in insertion order;
// each call is a linear scan.
void ILibFdSet::set(int fd)
{
    if (fd >= 0 && !isSet(fd))
        m_fds.push_back(fd);
}

void ILibFdSet::clear(int fd)
{
    m_fds.erase(std::remove(m_fds.begin(), m_fds.end(), fd), m_fds.end());
}

bool ILibFdSet::isSet(int fd) const
{
    return fd >= 0 && std::find(m_fds.begin(), m_fds.end(), fd) != m_fds.end();
}

namespace
{

void lifeTimeCheck(void* object, ILibFdSet*, ILibFdSet*, ILibFdSet*, int* blocktime);

// Destroyed is set under the same lock as the swap, so no AddEx can queue a timer that would never
// be destroyed; the destroy routines run unlocked and may call Remove or AddEx.
void lifeTimeDestroy(void* object)
{
    auto* monitor = static_cast<ILibLifeTime*>(object);
    std::multimap<int64_t, Timer> pending;
    {
        std::lock_guard<std::mutex> lock(monitor->TimerLock);
        monitor->Destroyed = true;
        pending.swap(monitor->Timers);
    }
    for (const auto& entry : pending) {
        if (entry.second.Destroy != nullptr)
            entry.second.Destroy(entry.second.Data);
    }
}

void destroyObjects(ILibChain* chain)
{
    // Every Destroy runs before any record is freed: a late Destroy may still
    // remove timers from a monitor that came earlier on the chain.
    std::vector<ILibChainObject*> objects;
    objects.swap(chain->Objects);
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->Destroy != nullptr) {
            // A throwing Destroy is logged and the remaining objects are still destroyed.
            try {
                objects[i]->Destroy(objects[i]);
            } catch (const std::exception& e) {
                UPNP_LOG("chain object destroy failed: %s", e.what());
            }
        }
    }
    for (ILibChainObject* object : objects)
        delete object;
}

// Carries the chain and object through the zero-delay timer; whichever of its two routines runs
// frees it.
struct SafeRequest
{
    ILibChain* Chain;
    ILibChainObject* Object;
};

// Runs inside the monitor's PreSelect at index 0; runPass re-reads the size on every step, so the
// new object gets its PreSelect in this same pass.
void safeAddExpired(void* data)
{
    auto* request = static_cast<SafeRequest*>(data);
    request->Chain->Objects.push_back(request->Object);
    delete request;
}

void safeAddDropped(void* data)
{
    // The chain ended before the object joined it: it is destroyed here.
    auto* request = static_cast<SafeRequest*>(data);
    if (request->Object->Destroy != nullptr)
        request->Object->Destroy(request->Object);
    delete request->Object;
    delete request;
}

// Runs while runPass is at index 0, so erasing a later entry moves no object past the loop; an
// object that is not found is left alone and only the request is freed.
void safeRemoveExpired(void* data)
{
    auto* request = static_cast<SafeRequest*>(data);
    ILibChain* chain = request->Chain;
    auto& objects = chain->Objects;
    // The timer monitor (the first object) is never removed this way.
    auto it = std::find(objects.begin() + (objects.empty() ? 0 : 1), objects.end(), request->Object);
    if (it != objects.end()) {
        ILibChainObject* object = *it;
        objects.erase(it);
        if (object->Destroy != nullptr)
            object->Destroy(object);
        delete object;
    }
    delete request;
}

// The removal was dropped, so only the request is freed and the object stays untouched.
void safeRequestFree(void* data)
{
    delete static_cast<SafeRequest*>(data);
}

void runPass(ILibChain* chain)
{
    ILibFdSet readset;
    ILibFdSet writeset;
    ILibFdSet errorset;
    // PreSelect routines can only lower this; the timer monitor sets it to the time until the next
    // expiry.
    int blocktime = kOneDayMs;
    for (size_t i = 0; i < chain->Objects.size(); ++i) {
        ILibChainObject* object = chain->Objects[i];
        if (object->PreSelect != nullptr)
            object->PreSelect(object, &readset, &writeset, &errorset, &blocktime);
    }
    if (blocktime < 0)
        blocktime = 0;

    // The map merges several interests in one descriptor into a single pollfd, ordered by
    // descriptor.
    std::map<int, short> wanted;
    for (int fd : readset.fds())
        wanted[fd] |= POLLIN;
    for (int fd : writeset.fds())
        wanted[fd] |= POLLOUT;
    for (int fd : errorset.fds())
        wanted[fd] |= POLLPRI;
    {
        std::lock_guard<std::mutex> lock(wakeLock());
        wanted[chain->WakeRead] |= POLLIN;
    }
    std::vector<pollfd> fds;
    fds.reserve(wanted.size());
    for (const auto& entry : wanted)
        fds.push_back(pollfd{entry.first, entry.second, 0});

    // On timeout (0) or error (-1) the ready sets stay empty, but every PostSelect still runs and
    // receives the result.
    const int result = ::poll(fds.data(), fds.size(), blocktime);

    ILibFdSet readyRead;
    ILibFdSet readyWrite;
    ILibFdSet readyError;
    if (result > 0) {
        for (const pollfd& p : fds) {
            // POLLNVAL means a descriptor closed since PreSelect; it is reported to nobody.
            if (p.revents == 0 || (p.revents & POLLNVAL) != 0)
                continue;
            // The pipe is non-blocking, so draining stops at the first empty read; many wakes
            // collapse into one.
            if (p.fd == chain->WakeRead) {
                char drain[64];
                while (::read(chain->WakeRead, drain, sizeof drain) > 0) { }
                continue;
            }
            // Hangup and error count as ready only for the interests asked for, so the owner's
            // next read or write sees the failure.
            if ((p.events & POLLIN) != 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                readyRead.set(p.fd);
            if ((p.events & POLLOUT) != 0 && (p.revents & (POLLOUT | POLLHUP | POLLERR)) != 0)
                readyWrite.set(p.fd);
            if ((p.events & POLLPRI) != 0 && (p.revents & (POLLPRI | POLLERR)) != 0)
                readyError.set(p.fd);
        }
    }
    for (size_t i = 0; i < chain->Objects.size(); ++i) {
        ILibChainObject* object = chain->Objects[i];
        if (object->PostSelect != nullptr)
            object->PostSelect(object, result, &readyRead, &readyWrite, &readyError);
    }
}

} // namespace

// Objects added later come after the timer monitor, which safeRemoveExpired relies on when it
// skips the first entry.
ILibChain* ILibCreateChain()
{
    auto* chain = new ILibChain;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    chain->Clock = ILibTime_Count;
    chain->Timer = ILibCreateLifeTime(chain);
    return chain;
}

void ILibAddToChain(ILibChain* chain, ILibChainObject* object)
{
    chain->Objects.push_back(object);
}

// Runs on the calling thread until stopped, then frees the chain, also on the early return below;
// the pointer is invalid once this returns.
void ILibStartChain(ILibChain* chain)
{
    pthread_setname_np(pthread_self(), "upnp-chain");
    chain->Thread = pthread_self();
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
        UPNP_LOG("chain: no wake pipe, the chain does not run");
        destroyObjects(chain);
        delete chain;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(wakeLock());
        chain->WakeRead = pipeEnds[0];
        chain->WakeWrite = pipeEnds[1];
    }
    // Set only after the wake pipe exists, so IsChainThread is false before that.
    chain->RunningFlag = 1;
    while (chain->TerminateFlag == 0) {
        try {
            runPass(chain);
        } catch (const std::exception& e) {
            UPNP_LOG("chain pass failed: %s", e.what());
        } catch (...) {
            UPNP_LOG("chain pass failed");
        }
    }
    // Objects are destroyed before the pipe closes, so their Destroy routines can still wake the
    // chain.
    destroyObjects(chain);
    {
        // ForceUnBlock tests WakeWrite under the same lock, so it never writes to a closed
        // descriptor.
        std::lock_guard<std::mutex> lock(wakeLock());
        ::close(chain->WakeRead);
        ::close(chain->WakeWrite);
        chain->WakeRead = -1;
        chain->WakeWrite = -1;
    }
    delete chain;
}

void ILibStopChain(ILibChain* chain)
{
    // The flag comes first so the poll woken below returns into a loop test that already sees it.
    chain->TerminateFlag = 1;
    ILibForceUnBlockChain(chain);
}

void ILibForceUnBlockChain(ILibChain* chain)
{
    std::lock_guard<std::mutex> lock(wakeLock());
    if (chain->WakeWrite >= 0) {
        const char wake = ' ';
        // The result is ignored: a full non-blocking pipe fails the write but already guarantees a
        // wake.
        [[maybe_unused]] ssize_t n = ::write(chain->WakeWrite, &wake, 1);
    }
}

// If the monitor has already ended, AddEx calls safeAddDropped at once and the object is destroyed
// instead of added.
void ILibChain_SafeAdd(ILibChain* chain, ILibChainObject* object)
{
    ILibLifeTime_AddEx(chain->Timer, new SafeRequest{chain, object}, 0, safeAddExpired, safeAddDropped);
}

void ILibChain_SafeRemove(ILibChain* chain, ILibChainObject* object)
{
    // Once stopping, nothing is queued: destroyObjects will destroy the object with the rest.
    if (chain->TerminateFlag != 0)
        return;
    ILibLifeTime_AddEx(chain->Timer, new SafeRequest{chain, object}, 0, safeRemoveExpired, safeRequestFree);
}

// For a chain that never ran: there is no wake pipe to close.
void ILibChain_DestroyEx(ILibChain* chain)
{
    if (chain == nullptr)
        return;
    destroyObjects(chain);
    delete chain;
}

ILibLifeTime* ILibChain_GetTimerMonitor(ILibChain* chain)
{
    return chain->Timer;
}

int ILibChain_IsStopping(ILibChain* chain)
{
    return chain->TerminateFlag.load();
}

bool ILibChain_IsChainThread(ILibChain* chain)
{
    return chain->RunningFlag.load() != 0 && pthread_equal(chain->Thread.load(), pthread_self()) != 0;
}

int ILibChain_IsRunning(ILibChain* chain)
{
    return chain->RunningFlag.load();
}

void ILibChain_SetClock(ILibChain* chain, ILibClock clock)
{
    chain->Clock = std::move(clock);
}

int64_t ILibChain_Now(ILibChain* chain)
{
    return chain->Clock();
}

// Only PreSelect and Destroy are set; the monitor has no PostSelect.
ILibLifeTime* ILibCreateLifeTime(ILibChain* chain)
{
    auto* monitor = new ILibLifeTime;
    monitor->PreSelect = lifeTimeCheck;
    monitor->Destroy = lifeTimeDestroy;
    monitor->Chain = chain;
    ILibAddToChain(chain, monitor);
    return monitor;
}

void ILibLifeTime_AddEx(ILibLifeTime* monitor, void* data, int ms, ILibLifeTime_OnCallback expired,
                        ILibLifeTime_OnCallback destroy)
{
    if (ms < 0)
        ms = 0;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(monitor->TimerLock);
        if (!monitor->Destroyed) {
            // For example, Clock 1000 and ms 250 give expiry 1250; emplace places it after timers
            // with the same expiry.
            const int64_t expiry = monitor->Chain->Clock() + ms;
            auto it = monitor->Timers.emplace(expiry, Timer{data, expired, destroy});
            // A new earliest timer shortens the wait that may be running.
            wake = it == monitor->Timers.begin();
            // Cleared to mark the timer as queued, so the test below only destroys it when the
            // monitor has ended.
            destroy = nullptr;
        }
    }
    if (destroy != nullptr) {
        // The monitor ended with its chain: the timer can never fire.
        destroy(data);
        return;
    }
    if (wake)
        ILibForceUnBlockChain(monitor->Chain);
}

void ILibLifeTime_Add(ILibLifeTime* monitor, void* data, int seconds, ILibLifeTime_OnCallback expired,
                      ILibLifeTime_OnCallback destroy)
{
    // For example, 30 seconds become 30000 ms.
    ILibLifeTime_AddEx(monitor, data, seconds * 1000, expired, destroy);
}

// Every timer with this data is removed, and its destroy routine runs after the lock is released.
void ILibLifeTime_Remove(ILibLifeTime* monitor, void* data)
{
    if (monitor == nullptr)
        return;
    std::vector<Timer> removed;
    {
        std::lock_guard<std::mutex> lock(monitor->TimerLock);
        for (auto it = monitor->Timers.begin(); it != monitor->Timers.end();) {
            if (it->second.Data == data) {
                removed.push_back(it->second);
                it = monitor->Timers.erase(it);
            } else {
                ++it;
            }
        }
        // Locks are taken TimerLock then CancelledLock, the same order as in lifeTimeCheck.
        if (removed.empty()) {
            // It may be firing right now: a running check looks here first.
            std::lock_guard<std::mutex> cancelled(monitor->CancelledLock);
            monitor->Cancelled.push_back(data);
        }
    }
    for (const Timer& timer : removed) {
        if (timer.Destroy != nullptr)
            timer.Destroy(timer.Data);
    }
}

// Destroyed stays false, so timers added afterwards are queued normally.
void ILibLifeTime_Flush(ILibLifeTime* monitor)
{
    // The destroy routines run without the lock, so they may add or remove timers.
    std::multimap<int64_t, Timer> pending;
    {
        std::lock_guard<std::mutex> lock(monitor->TimerLock);
        pending.swap(monitor->Timers);
    }
    for (const auto& entry : pending) {
        if (entry.second.Destroy != nullptr)
            entry.second.Destroy(entry.second.Data);
    }
}

int ILibLifeTime_Count(ILibLifeTime* monitor)
{
    std::lock_guard<std::mutex> lock(monitor->TimerLock);
    return static_cast<int>(monitor->Timers.size());
}

namespace
{

void lifeTimeCheck(void* object, ILibFdSet*, ILibFdSet*, ILibFdSet*, int* blocktime)
{
    auto* monitor = static_cast<ILibLifeTime*>(object);
    const int64_t now = monitor->Chain->Clock();
    std::vector<Timer> due;
    {
        std::lock_guard<std::mutex> lock(monitor->TimerLock);
        std::lock_guard<std::mutex> cancelled(monitor->CancelledLock);
        // Cancellations made before this check matched nothing that was queued, so they are
        // discarded before the due timers are taken.
        monitor->Cancelled.clear();
        // For example, with now 1000 and expiries 900, 1000 and 1200, the first two are taken and
        // 1200 stays.
        while (!monitor->Timers.empty() && monitor->Timers.begin()->first <= now) {
            due.push_back(monitor->Timers.begin()->second);
            monitor->Timers.erase(monitor->Timers.begin());
        }
    }
    for (const Timer& timer : due) {
        size_t cancelledCount = 0;
        {
            std::lock_guard<std::mutex> cancelled(monitor->CancelledLock);
            const size_t before = monitor->Cancelled.size();
            // list::remove drops every equal entry, so one cancellation stops every due timer with
            // that data in this check.
            monitor->Cancelled.remove(timer.Data);
            cancelledCount = before - monitor->Cancelled.size();
        }
        if (cancelledCount == 0)
            timer.Expired(timer.Data);
        else if (timer.Destroy != nullptr)
            timer.Destroy(timer.Data);
    }
    std::lock_guard<std::mutex> lock(monitor->TimerLock);
    if (!monitor->Timers.empty()) {
        // Measured from the now taken before firing: with the next expiry at 1200 and now 1000 the
        // wait is 200 ms; a timer that is already due gives 0 and the poll returns at once.
        const int64_t wait = std::max<int64_t>(0, monitor->Timers.begin()->first - now);
        if (wait < *blocktime)
            *blocktime = static_cast<int>(std::min<int64_t>(wait, INT_MAX));
    }
}

} // namespace
