/*
 * Fakes a display system with display 11 as the 1920 x 1080 main display and display 22 at 800 x
 * 600, listed with 22 first. createDisplayStream returns a Stream and records it as current under
 * the server's mutex, so a test can fetch it with current() and push frames through report().
 * Those frames reach the handler synchronously on the caller's thread. A stream's destructor
 * clears current only if it is still the current stream. The test sets refuseStart and encoding,
 * reads lastDisplay to check which display was opened, and builds frames with surface().
 */
#pragma once

#include "platform/DisplayServer.h"

#include <mutex>

// An in-process display system with two displays; its streams report what
// the test tells them to, on the test's thread.
class FakeDisplayServer : public DisplayServer
{
public:
    class Stream : public PlatformDisplayStream
    {
    public:
        // width and height are the sizes asked for at creation, not the display's own size.
        Stream(FakeDisplayServer* server, int w, int h, FrameHandler handler)
            : width(w), height(h), m_server(server), m_handler(std::move(handler))
        {
        }
        ~Stream() override
        {
            // The destructor takes the server's mutex, so the server must outlive every stream it
            // created.
            std::lock_guard<std::mutex> lock(m_server->m_mutex);
            if (m_server->m_current == this)
                m_server->m_current = nullptr;
        }
        int start() override
        {
            // Start fails with 1 while refuseStart is set; starts counts only successful starts.
            if (m_server->refuseStart)
                return 1;
            ++starts;
            return 0;
        }
        // Stopping reports Stopped with a null surface through the same handler, before stop
        // returns.
        void stop() override { m_handler(FrameStatus::Stopped, nullptr); }
        void report(FrameStatus status, std::shared_ptr<const PlatformSurface> surface)
        {
            m_handler(status, std::move(surface));
        }

        const int width, height;
        int starts = 0;

    private:
        FakeDisplayServer* m_server;
        FrameHandler m_handler;
    };

    uint32_t mainDisplayID() override { return 11; }
    // The main display 11 is deliberately not first. The list is cut to maxCount, so 1 gives {22}
    // and 0 gives an empty list.
    std::vector<uint32_t> activeDisplayList(size_t maxCount) override
    {
        std::vector<uint32_t> ids{22, 11};
        ids.resize(std::min(ids.size(), maxCount));
        return ids;
    }
    // Any other ID reports 0, which createDisplayStream treats as no such display.
    int displayPixelsWide(uint32_t d) override { return d == 11 ? 1920 : d == 22 ? 800 : 0; }
    int displayPixelsHigh(uint32_t d) override { return d == 11 ? 1080 : d == 22 ? 600 : 0; }
    std::string displayPixelEncoding(uint32_t) override { return encoding; }
    std::unique_ptr<PlatformDisplayStream> createDisplayStream(uint32_t display, int w, int h,
                                                               const PlatformDisplayStream::Properties&,
                                                               PlatformDisplayStream::FrameHandler handler) override
    {
        // On refusal, nullptr is returned and neither lastDisplay nor current changes.
        if (w <= 0 || h <= 0 || displayPixelsWide(display) == 0)
            return nullptr;
        lastDisplay = display;
        auto stream = std::make_unique<Stream>(this, w, h, std::move(handler));
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the newest stream is current; the pointer does not own it, because the caller holds
        // the unique_ptr.
        m_current = stream.get();
        return stream;
    }

    Stream* current()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }

    // A surface of one colour (0xRRGGBB).
    static std::shared_ptr<PlatformSurface> surface(int w, int h, uint32_t rgb)
    {
        auto s = std::make_shared<PlatformSurface>();
        s->width = w;
        s->height = h;
        // Each row carries 16 padding bytes, so w = 4 gives 32 bytes per row; the padding stays 0.
        s->bytesPerRow = w * 4 + 16; // padded rows, as platforms do
        s->pixels.assign(size_t(s->bytesPerRow) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &s->pixels[size_t(y) * s->bytesPerRow + x * 4];
                // Pixels are stored as B, G, R, A with alpha 255, so 0x112233 becomes the bytes
                // 0x33, 0x22, 0x11, 0xFF.
                p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16), p[3] = 255;
            }
        return s;
    }

    std::string encoding = "--------RRRRRRRRGGGGGGGGBBBBBBBB";
    bool refuseStart = false;
    uint32_t lastDisplay = 0;

private:
    std::mutex m_mutex;
    Stream* m_current = nullptr;
};
