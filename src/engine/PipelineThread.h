#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// A named worker of the sharing pipeline: runs one step function until its
// stop flag is set. Exceptions never leave the thread.
class PipelineThread
{
public:
    explicit PipelineThread(std::string name) : mName(std::move(name)) { }
    virtual ~PipelineThread() { stopAndJoin(); }
    PipelineThread(const PipelineThread&) = delete;
    PipelineThread& operator=(const PipelineThread&) = delete;

    void start();
    void requestStop() { mStop = true; }
    bool stopRequested() const { return mStop.load(); }
    bool isRunning() const { return mThread.joinable(); }
    void join();
    void stopAndJoin()
    {
        requestStop();
        join();
    }

protected:
    // One step; the loop ends when the stop flag is set.
    virtual void step() = 0;
    virtual void onEnter() { }
    virtual void onExit() { }

private:
    void run();

    std::string mName;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};
