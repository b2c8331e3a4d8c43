#pragma once

#include "platform/PlatformSurface.h"

#include <cstdint>
#include <functional>
#include <memory>

// A running capture of one display, scaled to a fixed output size and
// delivered as BGRA surfaces on the stream's own thread.
//
// Contract:
// - start() begins delivery; it returns 0, or non-zero when the platform
//   refuses. A stopped stream may be started again.
// - stop() returns at once; the handler is then called exactly once with
//   Stopped from the stream's thread, after its last frame.
// - Destruction stops the stream and waits for its thread; no handler call
//   happens after the destructor returns.
class PlatformDisplayStream
{
public:
    enum class FrameStatus { Complete, Idle, Blank, Stopped };

    // Called on the stream's thread. Complete carries a surface; Idle and
    // Blank may carry none; Stopped never does.
    using FrameHandler = std::function<void(FrameStatus status, std::shared_ptr<const PlatformSurface> surface)>;

    struct Properties
    {
        bool showCursor = true;
        bool preserveAspectRatio = false;
        int64_t minimumIntervalUs = 33000;
        // False where every consumer ignores the fourth byte of a pixel: it
        // is then left as the platform gives it instead of set to 255.
        bool opaque = true;
    };

    virtual ~PlatformDisplayStream() = default;

    virtual int start() = 0;
    virtual void stop() = 0;
};
