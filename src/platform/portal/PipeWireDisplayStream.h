#pragma once

#include "platform/PlatformDisplayStream.h"
#include "platform/FramePacer.h"
#include "platform/portal/PortalCursor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class PortalSession;
struct pw_buffer;
struct pw_stream;

// A display stream over one PipeWire stream of a portal session, on a thread
// of its own that runs the PipeWire loop. Negotiates BGRx/BGRA at the screen's
// size, maps each buffer (shared memory or DMA-BUF) and scales it straight
// into the surface it hands on: one copy per frame, made as the buffer comes
// (which then goes back at once), at most one frame per minimum interval on
// average (FramePacer: the newest copy waits for its turn, then goes out at
// once; turns step by the interval, so an uneven source loses none). When the
// session sends the pointer as metadata, it is drawn into each frame here;
// a buffer that only moves the pointer repeats the last picture with it. The
// stream ends with Stopped when the session ends or the remote goes away.
class PipeWireDisplayStream : public PlatformDisplayStream
{
public:
    // display counts the session's streams from 1; the stream is looked up
    // once the session runs.
    PipeWireDisplayStream(std::shared_ptr<PortalSession> session, uint32_t display, int outWidth, int outHeight,
                          const Properties& properties, FrameHandler handler);
    ~PipeWireDisplayStream() override;

    int start() override;
    void stop() override;

    // Buffers the portal sent and frames handed on, for tests and measurements.
    uint64_t buffersSeen() const { return m_buffersSeen; }
    uint64_t framesDelivered() const { return m_framesDelivered; }
    // Buffers given back unread because a newer one was already queued: the
    // stream's thread came too late for them.
    uint64_t buffersSkipped() const { return m_buffersSkipped; }
    // Copied frames replaced by a newer one before they were due.
    uint64_t framesReplaced() const { return m_framesReplaced; }

    // PipeWire's callbacks, on the stream's thread.
    void onStateChanged(int state, const char* error);
    void onFormat(const struct spa_pod* param);
    void onProcess();
    void onCoreError(uint32_t id, int res, const char* message);

private:
    void run();
    void capture();
    void deliverDue();
    bool convert(pw_buffer* buffer, PlatformSurface& surface);
    void readCursor(pw_buffer* buffer);
    // Where the picture lies in an output frame.
    void placement(int& x, int& y, int& width, int& height) const;
    std::shared_ptr<PlatformSurface> freeSurface();

    const std::shared_ptr<PortalSession> m_session;
    const uint32_t m_display;
    const int m_outWidth, m_outHeight;
    const Properties m_properties;
    const FrameHandler m_handler;

    std::mutex m_mutex;
    bool m_stopRequested = false;
    bool m_ended = false; // the thread has sent Stopped
    std::thread m_thread;

    // Stream-thread state.
    pw_stream* m_stream = nullptr;
    uint32_t m_nodeId = 0;
    bool m_failed = false;
    bool m_streaming = false;
    // Set while we disconnect the stream ourselves: its end is then no fault.
    bool m_disconnecting = false;
    int m_width = 0, m_height = 0; // negotiated
    // The newest copied frame not yet due, or only a pointer move to show.
    std::shared_ptr<PlatformSurface> m_pending;
    bool m_pointerOnly = false;
    FramePacer m_pacer; // when what is pending goes
    std::atomic<uint64_t> m_buffersSeen{0};
    std::atomic<uint64_t> m_framesDelivered{0};
    std::atomic<uint64_t> m_buffersSkipped{0};
    std::atomic<uint64_t> m_framesReplaced{0};
    std::chrono::steady_clock::time_point m_firstBuffer, m_lastBuffer; // of this run
    std::vector<std::shared_ptr<PlatformSurface>> m_surfaces;
    bool m_cursorMeta = false;
    bool m_cursorMoved = false;
    PortalCursor m_cursor;
    std::vector<uint8_t> m_picture; // the last frame without the pointer
};
