/*
 * Runs an ILib chain on its own thread for tests and lets them run code on that thread. The
 * constructor creates the chain, lets setup register its parts, and then starts the chain thread.
 * onChain queues a function as a zero-delay lifetime entry and blocks until runCall marks it
 * finished. stop halts the chain and joins the thread, once only. waitFor polls a predicate until
 * it holds or the time runs out.
 */
#include "support/ChainRunner.h"

#include "dlna/upnp/ILibLifeTime.h"

#include <atomic>
#include <memory>

namespace
{

struct Call
{
    std::function<void()> Fn;
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
};

// The Call is marked finished under its lock before the notify, so a waiter cannot miss the
// change. The heap holder is freed here once the function has run.
void runCall(void* data)
{
    auto* call = static_cast<std::shared_ptr<Call>*>(data);
    (*call)->Fn();
    {
        std::lock_guard<std::mutex> lock((*call)->Lock);
        (*call)->Finished = true;
    }
    (*call)->Done.notify_all();
    delete call;
}

// Frees the holder when the entry is discarded instead of run.
void dropCall(void* data)
{
    delete static_cast<std::shared_ptr<Call>*>(data);
}

} // namespace

ChainRunner::ChainRunner(const std::function<void(ILibChain*)>& setup) : m_chain(ILibCreateChain())
{
    if (setup)
        setup(m_chain);
    ILibChain* chain = m_chain;
    // Only the chain pointer is captured, so the thread never touches the ChainRunner itself.
    m_thread = std::thread([chain] { ILibStartChain(chain); });
}

ChainRunner::~ChainRunner()
{
    stop();
}

bool ChainRunner::onChain(const std::function<void()>& fn, std::chrono::milliseconds timeout)
{
    auto call = std::make_shared<Call>();
    call->Fn = fn;
    // The Call is shared, so a wait that times out does not leave runCall pointing at a freed
    // object.
    ILibLifeTime_AddEx(ILibChain_GetTimerMonitor(m_chain), new std::shared_ptr<Call>(call), 0, runCall, dropCall);
    std::unique_lock<std::mutex> lock(call->Lock);
    // A false result means the time ran out; fn may still run later on the chain thread.
    return call->Done.wait_for(lock, timeout, [&] { return call->Finished; });
}

void ChainRunner::stop()
{
    // The flag makes a second stop, such as the one in the destructor, do nothing.
    if (m_stopped)
        return;
    m_stopped = true;
    ILibStopChain(m_chain);
    m_thread.join();
}

// The predicate is checked every 2 ms. false is returned only once the deadline has passed with
// the predicate still failing.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
