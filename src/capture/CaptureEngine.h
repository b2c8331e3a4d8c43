#pragma once

#include "capture/EDSCapturingEngineType.h"

#include <cstdint>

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
        char flag;         // always 0
        int64_t timestamp; // milliseconds since 1970-01-01 at delivery
        int64_t size;      // width * height * 4
        int64_t width;
        int64_t height;
    };
#pragma pack(pop)
    static_assert(sizeof(FRAME_CONTAINER) == 41, "FRAME_CONTAINER is byte-packed");

    // Runs on the engine's delivery thread. The frame's bytes belong to the
    // engine and are overwritten by the next frame: copy them before
    // returning, and do not call back into the engine. The result is ignored.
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
    virtual ~CaptureEngine() = default;
};

typedef CaptureEngine::CAPTURE_CALLBACK CAPTURE_CALLBACK;
