/*
 * Keeps one std::thread per integer slot in m_slots and set-aside threads in m_retired, all under
 * m_lock, and joins threads only after moving their entries out and releasing the lock, so a
 * thread being joined can still call into this object. Each thread shares a Fate with its entry;
 * thread-local pointers to its flags let the static MustLeave and OwnerGone answer for the calling
 * thread alone. The caller's own thread is never joined: it is parked in m_retired or, by
 * ReleaseAll, detached.
 */
#include "common/ConnectionThreads.h"

#include "common/CommonLog.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <string>

namespace
{

// The fate of the connection thread running on this thread, if any.
thread_local std::shared_ptr<void> t_fateHolder;
// t_fateHolder keeps the Fate alive on its own thread, so these pointers stay valid after the
// owner and its entry are destroyed.
thread_local const std::atomic<bool>* t_ownerGone = nullptr;
thread_local const std::atomic<bool>* t_retired = nullptr;

} // namespace

ConnectionThreads::~ConnectionThreads()
{
    ReleaseAll();
}

void ConnectionThreads::NameThisThread(const char* name)
{
    // Linux thread names hold 15 bytes plus the terminator; snprintf cuts longer names so
    // pthread_setname_np does not reject them.
    char shortName[16];
    std::snprintf(shortName, sizeof shortName, "%s", name ? name : "");
    pthread_setname_np(pthread_self(), shortName);
}

bool ConnectionThreads::MustLeave()
{
    return (t_ownerGone && t_ownerGone->load()) || (t_retired && t_retired->load());
}

bool ConnectionThreads::OwnerGone()
{
    return t_ownerGone && t_ownerGone->load();
}

bool ConnectionThreads::IsCaller(const Entry& entry)
{
    return entry.thread.joinable() && entry.thread.get_id() == std::this_thread::get_id();
}

bool ConnectionThreads::IsCurrent(int slot) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_slots.find(slot);
    return it != m_slots.end() && IsCaller(it->second);
}

std::vector<ConnectionThreads::Entry> ConnectionThreads::TakeFinishedLocked()
{
    std::vector<Entry> finished;
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        // done is set as the body's last step, so joining these waits only for the thread's final
        // return; the caller's own entry stays put.
        if (it->fate->done && !IsCaller(*it)) {
            finished.push_back(std::move(*it));
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
    return finished;
}

void ConnectionThreads::Start(int slot, const char* name, std::function<void()> body, bool joinOld)
{
    std::vector<Entry> toJoin;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        toJoin = TakeFinishedLocked();
        auto it = m_slots.find(slot);
        if (it != m_slots.end() && it->second.thread.joinable()) {
            // The caller cannot join itself: its thread is flagged retired, so MustLeave() tells
            // it to return after the current callback, and it is parked for a later join.
            if (IsCaller(it->second)) {
                it->second.fate->retired = true;
                m_retired.push_back(std::move(it->second));
            } else if (!joinOld) {
                // Set aside without the retired flag: the old thread keeps running and is joined
                // by a later Start once finished, or by JoinAll.
                m_retired.push_back(std::move(it->second));
            } else {
                toJoin.push_back(std::move(it->second));
            }
            m_slots.erase(it);
        }
    }
    // Joined after m_lock is released, since the old thread may need the lock to finish.
    JoinOthers(toJoin, false);

    auto fate = std::make_shared<Fate>();
    const std::string threadName = name ? name : "";
    // Created under the lock, so the new thread finds itself in its slot.
    std::lock_guard<std::mutex> lock(m_lock);
    Entry& entry = m_slots[slot];
    if (entry.thread.joinable()) // another Start won the slot meanwhile
        m_retired.push_back(std::move(entry));
    entry.fate = fate;
    entry.thread = std::thread([fate, threadName, body = std::move(body)] {
        t_fateHolder = fate;
        t_ownerGone = &fate->ownerGone;
        t_retired = &fate->retired;
        NameThisThread(threadName.c_str());
        // Catching everything keeps an escaping exception from reaching std::terminate.
        try {
            body();
        } catch (const std::exception& e) {
            COMMON_LOG(LogError, "thread %s stopped by exception: %s", threadName.c_str(), e.what());
        } catch (...) {
            COMMON_LOG(LogError, "thread %s stopped by an exception", threadName.c_str());
        }
        // Set even after an exception, so a thread stopped by one is still collected by TryJoin
        // and TakeFinishedLocked.
        fate->done = true;
    });
}

void ConnectionThreads::Join(int slot)
{
    std::vector<Entry> toJoin;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_slots.find(slot);
        // A slot held by the caller is left as it is, so its thread stays joinable for a later
        // call from another thread.
        if (it == m_slots.end() || !it->second.thread.joinable() || IsCaller(it->second))
            return;
        toJoin.push_back(std::move(it->second));
        m_slots.erase(it);
    }
    JoinOthers(toJoin, false);
}

bool ConnectionThreads::TryJoin(int slot)
{
    std::vector<Entry> toJoin;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_slots.find(slot);
        if (it == m_slots.end() || !it->second.thread.joinable())
            return true;
        // Only a thread whose body has ended is joined, so TryJoin never waits on a running body.
        if (IsCaller(it->second) || !it->second.fate->done)
            return false;
        toJoin.push_back(std::move(it->second));
        m_slots.erase(it);
    }
    JoinOthers(toJoin, false);
    return true;
}

void ConnectionThreads::JoinOthers(std::vector<Entry>& taken, bool release)
{
    for (Entry& entry : taken) {
        if (!entry.thread.joinable())
            continue;
        if (IsCaller(entry)) {
            // Joining itself would deadlock: release detaches the caller's thread and sets
            // ownerGone, while a plain join puts the entry back into m_retired under the lock,
            // which no caller holds here.
            if (release) {
                entry.fate->ownerGone = true;
                entry.thread.detach();
            } else {
                std::lock_guard<std::mutex> lock(m_lock);
                m_retired.push_back(std::move(entry));
            }
            continue;
        }
        entry.thread.join();
    }
}

void ConnectionThreads::JoinAll()
{
    std::vector<Entry> taken;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_slots.begin(); it != m_slots.end();) {
            if (IsCaller(it->second)) {
                ++it;
                continue;
            }
            taken.push_back(std::move(it->second));
            it = m_slots.erase(it);
        }
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            if (IsCaller(*it)) {
                ++it;
                continue;
            }
            taken.push_back(std::move(*it));
            it = m_retired.erase(it);
        }
    }
    JoinOthers(taken, false);
}

void ConnectionThreads::ReleaseAll()
{
    // Joining may let a retired thread finish its callback, which may start
    // nothing new (its owner is being destroyed), so one pass over a stable
    // set is enough; repeat while threads appear anyway.
    for (;;) {
        std::vector<Entry> taken;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto& slot : m_slots)
                taken.push_back(std::move(slot.second));
            m_slots.clear();
            for (auto& entry : m_retired)
                taken.push_back(std::move(entry));
            m_retired.clear();
        }
        if (taken.empty())
            return;
        JoinOthers(taken, true);
    }
}
