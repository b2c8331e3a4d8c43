// Qt before Xlib, whose macros (Bool, Status) break Qt's headers.
#include "common/ICLoggerModel.h"

#include "platform/x11/X11ImageGrabber.h"

#include <X11/Xutil.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

X11ImageGrabber::X11ImageGrabber(Display* display, bool tryShm, int width, int height)
    : m_display(display), m_root(DefaultRootWindow(display))
{
    m_shmInfo.shmid = -1;
    m_shmInfo.shmaddr = reinterpret_cast<char*>(-1);
    if (tryShm && XShmQueryExtension(display) && !attachShm(width, height))
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn)
            << "X11ImageGrabber: shared memory unavailable, using XGetImage";
}

X11ImageGrabber::~X11ImageGrabber()
{
    detachShm();
}

X11ImageGrabber::Mapping::~Mapping()
{
    shmdt(address);
}

bool X11ImageGrabber::attachShm(int width, int height)
{
    const int screen = DefaultScreen(m_display);
    ImagePtr image(XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen),
                                   ZPixmap, nullptr, &m_shmInfo, width, height));
    if (!image)
        return false;
    m_shmInfo.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (m_shmInfo.shmid < 0) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn)
            << "X11ImageGrabber: shmget failed: " << std::strerror(errno);
        return false;
    }
    m_shmInfo.shmaddr = static_cast<char*>(shmat(m_shmInfo.shmid, nullptr, 0));
    if (m_shmInfo.shmaddr == reinterpret_cast<char*>(-1)) {
        ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::LogWarn)
            << "X11ImageGrabber: shmat failed: " << std::strerror(errno);
        shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
        m_shmInfo.shmid = -1;
        return false;
    }
    image->data = m_shmInfo.shmaddr;
    m_shmInfo.readOnly = False;
    x11::clearError();
    const bool attached = XShmAttach(m_display, &m_shmInfo);
    XSync(m_display, False);
    // Marked for removal at once, so a crash cannot leak the segment.
    shmctl(m_shmInfo.shmid, IPC_RMID, nullptr);
    if (!attached || x11::lastError() != 0) {
        image->data = nullptr;
        shmdt(m_shmInfo.shmaddr);
        m_shmInfo.shmaddr = reinterpret_cast<char*>(-1);
        m_shmInfo.shmid = -1;
        return false;
    }
    m_shmImage = std::move(image);
    m_mapping = std::make_shared<Mapping>(m_shmInfo.shmaddr);
    return true;
}

void X11ImageGrabber::detachShm()
{
    if (!m_shmImage)
        return;
    XShmDetach(m_display, &m_shmInfo);
    XSync(m_display, False);
    m_shmImage->data = nullptr; // the segment is not XDestroyImage's to free
    m_shmImage.reset();
    // The server no longer writes it; holders of the last pixels may still read.
    m_mapping.reset();
    m_holder.reset();
    m_shmInfo.shmaddr = reinterpret_cast<char*>(-1);
}

bool X11ImageGrabber::grab(int x, int y, int width, int height)
{
    m_pixels = nullptr;
    m_holder.reset();
    if (width <= 0 || height <= 0)
        return false;
    // The server writes a shared image packed at its own width, so the shared
    // path serves only grabs of exactly the size it was made for.
    if (m_shmImage && width == m_shmImage->width && height == m_shmImage->height) {
        x11::clearError();
        if (!XShmGetImage(m_display, m_root, m_shmImage.get(), x, y, AllPlanes) || x11::lastError() != 0)
            return false;
        m_holder = m_mapping;
        return convert(m_shmImage.get(), width, height);
    }
    x11::clearError();
    // A new image per grab: holders of the previous one keep it.
    m_plainImage.reset(XGetImage(m_display, m_root, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap),
                       ImageDeleter());
    if (!m_plainImage || x11::lastError() != 0)
        return false;
    m_holder = m_plainImage;
    return convert(m_plainImage.get(), width, height);
}

namespace
{
int maskShift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int maskBits(unsigned long mask)
{
    int bits = 0;
    for (; mask; mask >>= 1)
        bits += int(mask & 1);
    return bits;
}

uint8_t channel(unsigned long pixel, unsigned long mask)
{
    const int bits = maskBits(mask);
    if (bits == 0)
        return 0;
    const unsigned long value = (pixel & mask) >> maskShift(mask);
    return uint8_t(value * 255 / ((1ul << bits) - 1));
}
} // namespace

bool X11ImageGrabber::convert(XImage* image, int width, int height)
{
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
        image->green_mask == 0xff00 && image->blue_mask == 0xff) {
        m_pixels = reinterpret_cast<uint8_t*>(image->data);
        m_stride = image->bytes_per_line;
        return true;
    }
    // Other visuals (16-bit, big-endian servers) take the slow, general road.
    if (!m_converted || m_converted.use_count() > 1)
        m_converted = std::make_shared<std::vector<uint8_t>>();
    m_converted->resize(size_t(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        uint8_t* out = m_converted->data() + size_t(row) * width * 4;
        for (int col = 0; col < width; ++col, out += 4) {
            const unsigned long pixel = XGetPixel(image, col, row);
            out[0] = channel(pixel, image->blue_mask);
            out[1] = channel(pixel, image->green_mask);
            out[2] = channel(pixel, image->red_mask);
            out[3] = 0xff;
        }
    }
    m_pixels = m_converted->data();
    m_stride = width * 4;
    m_holder = m_converted;
    return true;
}
