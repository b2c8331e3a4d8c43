#pragma once

#include "platform/DisplayServer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

// One display stream: the platform's stream of a display at an output size,
// holding the newest frame until it is copied out. Status: 0 closed, 1 open
// (created, not delivering), 2 started. The controlling thread calls every
// operation; frames arrive on the platform stream's thread.
class DisplayStream
{
public:
    class EventListener
    {
    public:
        virtual ~EventListener() = default;
        // Called on the platform stream's thread for every frame report,
        // without the stream's lock held.
        virtual void onNewFrame() = 0;
    };

    enum Status : int {
        STATUS_CLOSED = 0,
        STATUS_OPEN = 1,
        STATUS_STARTED = 2,
    };

    // How long stop() waits for the platform's confirmation.
    static constexpr int kStopPolls = 30;
    static constexpr int kStopPollMs = 100;

    explicit DisplayStream(std::shared_ptr<DisplayServer> server);
    ~DisplayStream();

    DisplayStream(const DisplayStream&) = delete;
    DisplayStream& operator=(const DisplayStream&) = delete;

    void setListener(EventListener* listener);
    int setDisplayID(unsigned int display);
    unsigned int getDisplayID() const { return m_displayID; }
    int setOutputResolution(unsigned int width, unsigned int height);
    std::pair<unsigned int, unsigned int> getOutputResolution() const { return {m_outputWidth, m_outputHeight}; }
    int setMinimumInterval(int64_t microseconds);
    int64_t getMinimumInterval() const { return m_minimumInterval; }
    int setAspectRatio(bool preserve);
    bool getAspectRatio() const { return m_preserveAspectRatio; }
    // Whether the fourth byte of each pixel is made 255 (the default), from
    // the next open().
    void setOpaque(bool opaque);

    int open();
    int start();
    void stop();
    void close();
    // Copies the newest frame, tightly packed, into dst (output width *
    // output height * 4 bytes): 0 copied, 1 not started, 2 no frame yet.
    int getFrame(unsigned char* dst);
    // The newest frame itself, shared instead of copied; null when the stream
    // is not started or has no frame yet.
    std::shared_ptr<const PlatformSurface> currentFrame();
    int getStatus() const { return m_status.load(); }

private:
    void handleFrame(PlatformDisplayStream::FrameStatus status, std::shared_ptr<const PlatformSurface> surface);

    std::shared_ptr<DisplayServer> m_server;
    std::atomic<EventListener*> m_listener{nullptr};
    std::unique_ptr<PlatformDisplayStream> m_stream;
    std::mutex m_lock; // guards m_surface and m_stopped
    std::condition_variable m_stoppedChanged;
    std::shared_ptr<const PlatformSurface> m_surface;
    bool m_stopped = true;
    int64_t m_minimumInterval = 33000;
    unsigned int m_displayID = 0;
    unsigned int m_outputWidth = 0;
    unsigned int m_outputHeight = 0;
    bool m_preserveAspectRatio = false;
    bool m_opaque = true;
    std::atomic<int> m_status{STATUS_CLOSED};
};
