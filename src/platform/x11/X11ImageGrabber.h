#pragma once

#include "platform/x11/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <vector>

// Reads a rectangle of the root window as 32-bit B, G, R, X pixels.
// Tries the shared-memory transport first and falls back to XGetImage when
// the server lacks it or refuses to attach (a remote display, for one).
// Used by one thread at a time.
class X11ImageGrabber
{
public:
    // Grabs of width x height use shared memory when tryShm and the server
    // allows it; grabs of other sizes always use XGetImage.
    X11ImageGrabber(Display* display, bool tryShm, int width, int height);
    ~X11ImageGrabber();

    X11ImageGrabber(const X11ImageGrabber&) = delete;
    X11ImageGrabber& operator=(const X11ImageGrabber&) = delete;

    bool usingShm() const { return m_shmImage != nullptr; }

    // Grabs width x height pixels at (x, y) of the root window; on success
    // pixels() and stride() describe them until the next grab. The bytes may
    // be changed by the caller (the cursor is drawn into them).
    bool grab(int x, int y, int width, int height);

    uint8_t* pixels() const { return m_pixels; }
    int stride() const { return m_stride; }

private:
    struct ImageDeleter
    {
        void operator()(XImage* image) const { XDestroyImage(image); }
    };
    using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

    bool attachShm(int width, int height);
    void detachShm();
    bool convert(XImage* image, int width, int height);

    Display* m_display;
    Window m_root;
    XShmSegmentInfo m_shmInfo{};
    ImagePtr m_shmImage;
    ImagePtr m_plainImage;
    std::vector<uint8_t> m_converted;
    uint8_t* m_pixels = nullptr;
    int m_stride = 0;
};
