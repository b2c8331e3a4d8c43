/*
 * Starts the worker once and runs onEnter, the step loop and onExit on it, logging any exception
 * that ends the thread.
 */
#include "engine/PipelineThread.h"

#include "engine/EngineLog.h"

#include <pthread.h>

void PipelineThread::start()
{
    // A thread that is running or not yet joined is not started again.
    if (mThread.joinable())
        return;
    mStop = false;
    mThread = std::thread([this] { run(); });
}

void PipelineThread::join()
{
    // Joining from the worker itself would throw, e.g. when the destructor runs on that thread.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
        mThread.join();
}

void PipelineThread::run()
{
    // Linux refuses thread names longer than 15 characters, so longer names are cut.
    pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
    try {
        onEnter();
        // The flag is checked only between steps, so a stop waits for the running step to finish.
        while (!mStop)
            step();
        onExit();
    } catch (const std::exception& e) {
        ENGINE_LOG(LogError) << mName.c_str() << " ended by an exception: " << e.what();
    } catch (...) {
        ENGINE_LOG(LogError) << mName.c_str() << " ended by an exception";
    }
}
