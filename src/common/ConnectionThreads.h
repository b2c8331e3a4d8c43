#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The threads of one connection object (network, dispatcher, keep-alive,
// close notifier, ...), under the one thread rule of every client: a
// callback running on any of these threads may disconnect, reconnect or
// destroy the object that owns them.
//
// - No thread is ever joined by itself. Start() on a slot whose thread is
//   the caller retires that thread: it is kept and joined later from another
//   thread (JoinAll or the next Start/Join that is not on it).
// - ReleaseAll(), called first by the owner's destructor, joins every thread
//   but the caller's, which is detached.
// - After every callback a thread asks MustLeave(): true when its owner was
//   destroyed from that callback, or when a reconnect from that callback
//   retired it. It then returns at once without touching the owner.
class ConnectionThreads
{
public:
    ConnectionThreads() = default;
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    // Runs body on a new thread named `name` (cut to 15 bytes) in `slot`.
    // A thread still in the slot is joined first (retired when it is the
    // caller); with joinOld false it is only set aside, for a slot whose
    // thread may be waiting for the caller. Exceptions never leave body's
    // thread.
    void Start(int slot, const char* name, std::function<void()> body, bool joinOld = true);
    // Joins the slot's thread; nothing when empty or when it is the caller.
    void Join(int slot);
    // True when the slot has no thread or its thread has ended (it is then
    // joined); false while it runs or when it is the caller.
    bool TryJoin(int slot);
    // Joins every thread, retired ones included, except the caller's.
    void JoinAll();
    // For the owner's destructor: JoinAll, and the caller's own thread, if
    // it is one of these, is detached and told that its owner is gone.
    void ReleaseAll();
    // True when the calling thread is the slot's thread.
    bool IsCurrent(int slot) const;

    // Asked by a thread of some ConnectionThreads after each callback.
    static bool MustLeave();
    // Only the owner-destroyed half of MustLeave: a retired thread's owner is
    // still there and its bookkeeping (locks, pins) must be undone.
    static bool OwnerGone();
    static void NameThisThread(const char* name);

private:
    struct Fate
    {
        std::atomic<bool> ownerGone{false};
        std::atomic<bool> retired{false};
        std::atomic<bool> done{false};
    };
    struct Entry
    {
        std::thread thread;
        std::shared_ptr<Fate> fate;
    };

    static bool IsCaller(const Entry& entry);
    void JoinOthers(std::vector<Entry>& taken, bool release);
    // Takes out the set-aside threads that have ended; the caller joins them.
    std::vector<Entry> TakeFinishedLocked();

    mutable std::mutex m_lock;
    std::map<int, Entry> m_slots;
    std::vector<Entry> m_retired;
};
