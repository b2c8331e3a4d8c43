#include "unifiedprotocol/core/BoostThread.h"

#include <pthread.h>

BoostThread::BoostThread(std::string name) : _name(std::move(name))
{
}

BoostThread::~BoostThread()
{
    Join();
}

void BoostThread::Join()
{
    _stop = true;
    if (_thread && _thread->joinable()) {
        // Destroyed from its own Run(): joining would deadlock, so let it go.
        if (_thread->get_id() == std::this_thread::get_id())
            _thread->detach();
        else
            _thread->join();
    }
}

void BoostThread::Start()
{
    _stop = false;
    if (!_thread)
        CreateThread();
}

void BoostThread::Stop()
{
    _stop = true;
}

bool BoostThread::ShouldStop() const
{
    return _stop;
}

void BoostThread::CreateThread()
{
    _thread = std::make_unique<std::thread>(&BoostThread::body, this);
}

void BoostThread::body()
{
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), _name.substr(0, 15).c_str());
    Run();
}
