#pragma once

#include <QThread>

#include <condition_variable>
#include <mutex>

class ClientEngineBase;

// Copies the renderer's playback position into the engine's ClientInfo once
// a second until stopped. Each object runs once.
class ProgressUpdateThread : public QThread
{
public:
    static constexpr int kPeriodMs = 1000;

    explicit ProgressUpdateThread(ClientEngineBase* engine) : QThread(nullptr), mEngine(engine) { }

    void run() override;
    // Ends the loop; a waiting period ends at once.
    void StopUpdate();

private:
    ClientEngineBase* mEngine;
    std::mutex mLock;
    std::condition_variable mWake;
    bool mStopFlag = false;
};
