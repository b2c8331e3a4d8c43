#pragma once

// The event chain: one thread runs every chain object around one poll() per
// pass. Objects are records that begin with the three routine slots below
// (derive from ILibChainObject); the chain deletes them when it ends or when
// they are removed. All socket handling, parsing and callbacks of the UPnP
// stack run on the chain thread.

#include <cstdint>
#include <functional>
#include <vector>

// The descriptors one pass watches for one condition; after the wait it holds
// those that are ready. Replaces select()'s fd_set, which overruns at 1024.
class ILibFdSet
{
public:
    void set(int fd);
    void clear(int fd);
    bool isSet(int fd) const;
    void reset() { m_fds.clear(); }
    const std::vector<int>& fds() const { return m_fds; }

private:
    std::vector<int> m_fds;
};

using ILibChain_PreSelect = void (*)(void* object, ILibFdSet* readset, ILibFdSet* writeset, ILibFdSet* errorset,
                                     int* blocktime);
using ILibChain_PostSelect = void (*)(void* object, int slct, ILibFdSet* readset, ILibFdSet* writeset,
                                      ILibFdSet* errorset);
using ILibChain_Destroy = void (*)(void* object);

struct ILibChainObject
{
    ILibChain_PreSelect PreSelect = nullptr;
    ILibChain_PostSelect PostSelect = nullptr;
    ILibChain_Destroy Destroy = nullptr;
    virtual ~ILibChainObject() = default;
};

struct ILibChain;
struct ILibLifeTime;

// Milliseconds of the clock every timer of a chain runs on.
using ILibClock = std::function<int64_t()>;

ILibChain* ILibCreateChain();
// Chain thread or before the start only.
void ILibAddToChain(ILibChain* chain, ILibChainObject* object);
// Runs the loop on the calling thread until stopped, then destroys every
// object and frees the chain.
void ILibStartChain(ILibChain* chain);
void ILibStopChain(ILibChain* chain);
void ILibForceUnBlockChain(ILibChain* chain);
// From any thread: the object joins (or leaves and is destroyed) on the chain thread.
void ILibChain_SafeAdd(ILibChain* chain, ILibChainObject* object);
void ILibChain_SafeRemove(ILibChain* chain, ILibChainObject* object);
// Tears down a chain that never ran.
void ILibChain_DestroyEx(ILibChain* chain);
// The chain's own timer monitor (always its first object).
ILibLifeTime* ILibChain_GetTimerMonitor(ILibChain* chain);
int ILibChain_IsStopping(ILibChain* chain);
int ILibChain_IsRunning(ILibChain* chain);
// Whether the calling thread is the one running the chain.
bool ILibChain_IsChainThread(ILibChain* chain);
// Tests replace the monotonic clock of all timers on the chain; set before
// any timer is added.
void ILibChain_SetClock(ILibChain* chain, ILibClock clock);
int64_t ILibChain_Now(ILibChain* chain);
