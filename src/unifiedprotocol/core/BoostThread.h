#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

// A named thread running Run() until it returns; Run() polls ShouldStop().
// The destructor stops and joins, so it must not run on the thread itself.
class BoostThread
{
public:
    explicit BoostThread(std::string name = "upPoll");
    virtual ~BoostThread();
    BoostThread(const BoostThread&) = delete;
    BoostThread& operator=(const BoostThread&) = delete;

    // Starts the thread unless one was started before (an ended one is not restarted).
    void Start();
    // Asks Run() to end; does not wait.
    void Stop();
    bool ShouldStop() const;
    // Starts a thread without checks; only valid when none exists.
    void CreateThread();

protected:
    virtual void Run() = 0;
    // Subclasses whose Run() uses their own members call this first in their
    // destructor, so the thread never sees a half-destroyed object.
    void Join();

private:
    void body();

    std::unique_ptr<std::thread> _thread;
    std::atomic<bool> _stop{false};
    std::string _name;
};
