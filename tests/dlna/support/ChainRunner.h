#pragma once

#include "dlna/upnp/ILibChain.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Runs a chain on a thread of its own for a test. `setup` runs before the
// start (objects added there are on the chain from the first pass); `onChain`
// runs a function on the chain thread and waits for it.
class ChainRunner
{
public:
    explicit ChainRunner(const std::function<void(ILibChain*)>& setup = {});
    ~ChainRunner();
    ChainRunner(const ChainRunner&) = delete;
    ChainRunner& operator=(const ChainRunner&) = delete;

    ILibChain* chain() const { return m_chain; }
    bool onChain(const std::function<void()>& fn, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Stops the chain and waits until it has torn itself down.
    void stop();

private:
    ILibChain* m_chain = nullptr;
    std::thread m_thread;
    bool m_stopped = false;
};

// Waits (bounded) until `predicate` holds, re-checking every few milliseconds.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5));
