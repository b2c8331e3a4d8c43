#pragma once

#include "capture/EDSCapturingEngineType.h"
#include "common/FrameChanges.h"

#include <cstdint>
#include <memory>

// A screen source that the sharing pipeline drives: choose a display, open at
// an output size with a callback, start and stop delivery, close. Every
// operation is called from one controlling thread at a time.
class CaptureEngine
{
public:
#pragma pack(push, 1)
    // One frame handed to the callback: height rows of width * 4 bytes, top
    // row first, no gap between rows, B, G, R, A per pixel.
    struct FRAME_CONTAINER
    {
        unsigned char* data;
        char flag; // always 0
        int64_t timestamp; // milliseconds since 1970-01-01 at delivery
        int64_t size; // width * height * 4
        int64_t width;
        int64_t height;
    };
#pragma pack(pop)
    static_assert(sizeof(FRAME_CONTAINER) == 41, "FRAME_CONTAINER is byte-packed");

    // Runs on the engine's delivery thread. The frame's bytes belong to the
    // engine and are overwritten by the next frame: copy them before
    // returning (or hold them, see mpHoldFrame), and call nothing else of
    // the engine. The result is ignored.
    typedef unsigned long (*CAPTURE_CALLBACK)(FRAME_CONTAINER* frame, void* user);

    virtual void mpInitialize(int displayIndex, bool flag) = 0;
    virtual void mpSetCaptureEngineType(EDSCapturingEngineType type) = 0;
    virtual void mpOpen(CAPTURE_CALLBACK callback, void* user, int width, int height, void* reserved) = 0;
    virtual void mpStart() = 0;
    virtual void mpStop() = 0;
    virtual void mpClose() = 0;
    virtual void mpSetExtendDisplay(bool extend) = 0;
    virtual void mpGetWindowSize(int& width, int& height) = 0;
    virtual void mpGetWindowBpp(unsigned short& bitsPerPixel) = 0;
    // Only from inside the callback, for the frame it was given: an owner
    // that keeps frame->data readable and unchanged for as long as it lives,
    // so the consumer can keep the bytes instead of copying them. Null when
    // the engine writes that memory again (copy then). Frames held long make
    // the engine wait for free memory before its next grab.
    virtual std::shared_ptr<const void> mpHoldFrame(const FRAME_CONTAINER* frame)
    {
        (void)frame;
        return nullptr;
    }
    // Only from inside the callback, for the frame it was given: the rows
    // that differ from an earlier frame of this engine, or null when the
    // engine does not know them.
    virtual const FrameChanges* mpFrameChanges(const FRAME_CONTAINER* frame)
    {
        (void)frame;
        return nullptr;
    }
    virtual ~CaptureEngine() = default;
};

typedef CaptureEngine::CAPTURE_CALLBACK CAPTURE_CALLBACK;
