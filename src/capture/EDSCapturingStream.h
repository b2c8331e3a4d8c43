#pragma once

#include "capture/EDSCapturingEngineListener.h"
#include "platform/DisplayServer.h"

#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>

// A display stream of the main display at a fixed size that hands every
// complete frame, without copying, to the listener, and keeps the last frame
// so it can be handed over again.
class EDSCapturingStream : public QObject
{
    Q_OBJECT

public:
    // How long destruction waits for the platform's stop report.
    static constexpr int kStopWaitMs = 2000;

    EDSCapturingStream(EDSCapturingEngineListener* listener, bool unused, QSize size, bool showCursor,
                       float maxFramesPerSecond, std::shared_ptr<DisplayServer> server);
    ~EDSCapturingStream() override;

    // The platform stream's report of one frame (on the stream's thread).
    void mpHandleNewFrame(PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface);
    bool mfIsRunning() const { return mvStream != nullptr; }

public Q_SLOTS:
    // Hands the held frame over again, on the caller's thread.
    void mpOnReSendFrameTimeout();

private:
    void mpRetainSurface(std::shared_ptr<const PlatformSurface> surface);
    void mpReleaseSurface();
    void mpSendFrame(const std::shared_ptr<const PlatformSurface>& surface);

    std::mutex mvLock; // the held surface and the stop report
    std::condition_variable mvStoppedChanged;
    bool mvStopped = true;
    EDSCapturingEngineListener* mvListener;
    std::shared_ptr<const PlatformSurface> mvSurface;
    std::unique_ptr<PlatformDisplayStream> mvStream;
};
