#pragma once

#include "capture/CaptureEngine.h"
#include "capture/DisplayStream.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Captures one display through a DisplayStream and hands each new frame to
// the capture callback on the engine's delivery thread: the platform's own
// pixels when they are tightly packed (which the consumer may hold instead
// of copying), else a copy in the engine's buffer. Notifications that arrive while a delivery runs
// are served by one delivery of the newest frame, so a slow consumer never
// builds a backlog. The fourth byte of each pixel is left as the platform
// gives it: the pipeline's encoders ignore it.
class DisplayStreamCaptureEngine : public CaptureEngine, public DisplayStream::EventListener
{
public:
    static constexpr size_t kMaxDisplays = 256;

    explicit DisplayStreamCaptureEngine(std::shared_ptr<DisplayServer> server = DisplayServer::shared());
    ~DisplayStreamCaptureEngine() override;

    DisplayStreamCaptureEngine(const DisplayStreamCaptureEngine&) = delete;
    DisplayStreamCaptureEngine& operator=(const DisplayStreamCaptureEngine&) = delete;

    // displayIndex 0: the main display; n > 0: the n-th active display when
    // there are that many, else the main display.
    void mpInitialize(int displayIndex, bool flag) override;
    void mpSetCaptureEngineType(EDSCapturingEngineType type) override;
    // A zero width or height keeps the previous output size.
    void mpOpen(CAPTURE_CALLBACK callback, void* user, int width, int height, void* reserved) override;
    void mpStart() override;
    void mpStop() override;
    void mpClose() override;
    void mpSetExtendDisplay(bool extend) override;
    void mpGetWindowSize(int& width, int& height) override;
    void mpGetWindowBpp(unsigned short& bitsPerPixel) override;
    // The surface being delivered, when it went out in place.
    std::shared_ptr<const void> mpHoldFrame(const FRAME_CONTAINER* frame) override;
    // Known for frames delivered in place only.
    const FrameChanges* mpFrameChanges(const FRAME_CONTAINER* frame) override;

    void onNewFrame() override;

    unsigned int displayID() const { return mvDisplayID; }

private:
    void ensureStream();
    void eventHandlerThread();

    std::shared_ptr<DisplayServer> mvServer;
    std::unique_ptr<DisplayStream> mvStream;
    CAPTURE_CALLBACK mvCallback = nullptr;
    void* mvUser = nullptr;
    unsigned int mvDisplayID = 0;
    int mvWidth = 0;
    int mvHeight = 0;
    int mvPending = 0;
    int64_t mvFrameSize = 0;
    std::vector<unsigned char> mvFrameBuffer; // only ever grown
    // Set by the delivery thread around a callback with the platform's own
    // pixels; read only on that thread.
    std::shared_ptr<const PlatformSurface> mvDelivering;
    std::thread mvEventThread;
    std::mutex mvLock; // pending, start and close, and every delivery
    std::condition_variable mvCondition;
};
