#pragma once

#include <atomic>
#include <thread>

class EDSCaptureEngine;

// The polling thread of the extended-display capture engine: one run grabs
// the display with the cursor at up to 30 frames a second until stopped.
class CaptureThread
{
public:
    explicit CaptureThread(EDSCaptureEngine* engine);
    ~CaptureThread();

    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // Clears the stop flag; starts a run unless one is going.
    void mpStart();
    // Sets the stop flag and waits for the run to finish.
    void mpStop();
    bool isRunning() const { return mvRunning; }

    static constexpr int kFramesPerSecond = 30;

private:
    void run();

    EDSCaptureEngine* mvEngine;
    std::atomic<bool> mvStop{false};
    std::atomic<bool> mvRunning{false};
    bool mvAlphaBlending = false;
    std::thread mvThread;
};
