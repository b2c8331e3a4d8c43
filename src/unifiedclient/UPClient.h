#pragma once

#include "common/ConnectionThreads.h"
#include "unifiedclient/UnifiedProtocolHandler.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace unifiedprotocol
{

// The application-side client of one session: the facade plus a poll thread
// that drives the engine every 10 ms and an event thread that delivers the
// session events 701 to 714 to the overridable callbacks, one at a time and
// in order, never on the poll thread.
//
// A subclass that overrides callbacks calls shutdown() first in its own
// destructor, so no callback runs on a half-destroyed object. A callback may
// destroy the client (or its owner) on the event thread: the thread then
// leaves without touching it.
class UPClient : public UnifiedProtocolHandler, public UnifiedProtocolHandler::EventListener
{
public:
    enum EventId {
        EVENT_CONNECTION_STATE = 701,
        EVENT_SHARE_STATE = 702,
        EVENT_COMPOSITOR_READY = 703,
        EVENT_RESOLUTION = 704,
        EVENT_ERROR = 705,
        EVENT_REMOTE_CONTROL = 706,
        EVENT_THUMBNAIL_REGISTRY = 707,
        EVENT_MODERATION_READY = 708,
        EVENT_DISPLAY_LIST = 709,
        EVENT_SOURCE_LIST = 710,
        EVENT_THUMBNAIL = 711,
        EVENT_WALLPAPER = 712,
        EVENT_FILE_ATTACHED = 713,
        EVENT_MEDIA_LOST = 714,
    };
    // Result of posting once the event thread has stopped.
    static constexpr int POST_REFUSED = -988;
    static constexpr int POLL_INTERVAL_MS = 10;

    UPClient();
    ~UPClient() override;

    // Session callbacks, on the event thread.
    virtual void upsenderOnConnectionStateChanged(CONNECTION_STATE state);
    virtual void upsenderOnShareStateChanged(SourceState state);
    virtual void upsenderOnSourceCompositorReady();
    virtual void upsenderOnResolutionDidChange(int width, int height);
    virtual void upsenderOnError(int code);
    virtual void upsenderOnRemotControl(bool on);
    virtual void upSenderOnThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams params);
    virtual void upSenderOnModerationControlReady(bool ready, ErrorCodes code);
    virtual void upSenderOnModerationDisplayList(int serial, const std::vector<DisplayObjectsParams>& displays);
    virtual void upSenderOnModerationSourceList(const std::vector<SourcesNotificationParams>& sources);
    // The image bytes are a copy owned by the event; valid during the call.
    virtual void upSenderOnModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned size, char* data);
    virtual void upSenderOnModerationWallpaperReceived(const WallpaperNotificationParams& params, const char* data,
                                                       const unsigned& size);
    virtual void upSenderOnFileAttached(Reflexon2::FileMetaData metadata);
    virtual void upsenderOnMediaConnectionLost(STREAM_TYPE type);

    // EventListener: each posts its event.
    void onConnectionStateChanged(CONNECTION_STATE state) override;
    void onShareStateChanged(SourceState state) override;
    void onResolutionDidChange(int width, int height) override;
    void onSourceCompositorReady() override;
    void onError(int code) override;
    void onRemotControl(bool on) override;
    void onModerationControlReady(bool ready, ErrorCodes code) override;
    void onFileAttached(Reflexon2::FileMetaData metadata) override;
    void onMediaConnectionLost(STREAM_TYPE type) override;
    void onThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams params) override;
    void onModerationDisplayList(const std::vector<DisplayObjectsParams>& displays) override;
    void onModerationSourceList(const std::vector<SourcesNotificationParams>& sources) override;
    void onModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned int size, char* data) override;
    void onModerationWallpaperReceived(const WallpaperNotificationParams& params, char* data,
                                       const unsigned int& size) override;

    void startWithPeerAddress(std::string& peerAddress, unsigned int port, int timeoutSeconds) override;
    void sendFrame(UPMediaFrameStruct& frame);
    bool sendFrameChecked(UPMediaFrameStruct& frame);
    void sendAudioSample(UPAudioSampleStruct& sample);

    // Stops the event thread (queued events are dropped) and the poll thread.
    void shutdown();
    bool isPolling() const { return _polling.load(); }

protected:
    int post(int id, std::function<void()> event);
    void Run();

private:
    void startPolling();
    void stopPolling(bool join);
    void eventLoop();

    enum { EVENT_SLOT = 0, POLL_SLOT = 1 };

    std::atomic<bool> _pollStop{false};
    std::atomic<bool> _polling{false};
    std::mutex _eventLock;
    std::condition_variable _eventReady;
    std::deque<std::function<void()>> _events;
    bool _eventsStopped = false;
    ConnectionThreads _threads;
};

} // namespace unifiedprotocol
