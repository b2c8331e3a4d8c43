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
    // Owns the memory pixels() points into; a holder keeps the bytes valid
    // (also after the grabber is gone) and, while it lives, busy() is true
    // and the next grab must go to another grabber.
    std::shared_ptr<const void> holder() const { return m_holder; }
    bool busy() const { return m_mapping && m_mapping.use_count() > (m_holder == m_mapping ? 2 : 1); }

private:
    struct ImageDeleter
    {
        void operator()(XImage* image) const
        {
            if (image)
                XDestroyImage(image);
        }
    };
    using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

    bool attachShm(int width, int height);
    void detachShm();
    bool convert(XImage* image, int width, int height);

    // The attached segment's mapping; unmapped when the grabber and every
    // holder of its pixels are gone.
    struct Mapping
    {
        explicit Mapping(char* at) : address(at) { }
        ~Mapping();
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        char* const address;
    };

    Display* m_display;
    Window m_root;
    XShmSegmentInfo m_shmInfo{};
    ImagePtr m_shmImage;
    std::shared_ptr<Mapping> m_mapping;
    std::shared_ptr<XImage> m_plainImage;
    std::shared_ptr<std::vector<uint8_t>> m_converted;
    std::shared_ptr<const void> m_holder;
    uint8_t* m_pixels = nullptr;
    int m_stride = 0;
};
