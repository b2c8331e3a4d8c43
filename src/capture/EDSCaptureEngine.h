#pragma once

#include "capture/CaptureEngine.h"

#include <QRect>

#include <memory>
#include <mutex>

class CaptureThread;
class EDSScreenGrabberImage;

// Captures the main display, or the virtual extended display, by polling:
// each run of its capture thread grabs the whole display with the cursor
// painted in, scales it to the size given to mpOpen when that differs from
// the display's, and hands it to the callback at most 30 times a second.
class EDSCaptureEngine : public CaptureEngine
{
public:
    EDSCaptureEngine();
    ~EDSCaptureEngine() override;

    EDSCaptureEngine(const EDSCaptureEngine&) = delete;
    EDSCaptureEngine& operator=(const EDSCaptureEngine&) = delete;

    void mpInitialize(int displayIndex, bool flag) override;
    void mpSetCaptureEngineType(EDSCapturingEngineType type) override;
    // The size takes effect at the next start; callback and user pointer at the next frame.
    void mpOpen(CAPTURE_CALLBACK callback, void* user, int width, int height, void* reserved) override;
    void mpStart() override;
    void mpStop() override;
    void mpClose() override;
    void mpSetExtendDisplay(bool extend) override;
    bool mpIsExtendDisplay() const { return mvExtendDisplay; }
    // The pixel size of the display this engine captures (the extended one
    // when the engine's flag is set).
    void mpGetWindowSize(int& width, int& height) override;
    void mpGetWindowBpp(unsigned short& bitsPerPixel) override;

private:
    friend class CaptureThread;

    QRect targetRect();
    void mfScaleImage(EDSScreenGrabberImage* source, EDSScreenGrabberImage* target);
    void mfPerformCallback(EDSScreenGrabberImage* image);

    std::unique_ptr<CaptureThread> mvCaptureThread;
    std::mutex mvLock; // callback, user pointer and target
    CAPTURE_CALLBACK mvCallback = nullptr;
    void* mvUser = nullptr;
    std::atomic<bool> mvExtendDisplay{false};
    int mvWidth = 0;
    int mvHeight = 0;
    QRect mvTargetRect{QPoint(0, 0), QPoint(-1, -1)};
};
