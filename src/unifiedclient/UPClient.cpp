/*
 * Runs one session's client on two threads of its own. A poll thread, started when the control
 * channel opens, takes the engine lock every POLL_INTERVAL_MS to fire platform timers and read the
 * control, video and audio channels; it ends once the session is no longer connected or its stop
 * flag is raised. The listener hooks copy their arguments, and any borrowed bytes, into closures
 * and queue them. The event thread runs those closures one at a time in queue order, calling the
 * virtual callbacks, which by default only log a warning.
 */
#include "unifiedclient/UPClient.h"

#include "unifiedclient/ClientLog.h"
#include "unifiedprotocol/core/CBasePlatform.h"
#include "unifiedprotocol/transport/NetworkedChannel.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>

namespace unifiedprotocol
{

namespace
{
// Logs the printf-style text as a warning under the unifiedclient tag; the attribute lets the
// compiler check the arguments against the format.
void unimplemented(const char* format, ...) __attribute__((format(printf, 1, 2)));
void unimplemented(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ICLoggerModel::smfGetInstance()->mpLogFromV("unifiedclient", ICLoggerModel::LogWarn, format, args);
    va_end(args);
}
} // namespace

// Passing this as the base's listener routes every trigger of the base to the hooks below; the
// event thread starts here, so posts succeed from the first engine event on.
UPClient::UPClient() : UnifiedProtocolHandler(this)
{
    _threads.Start(EVENT_SLOT, "upEvents", [this] { eventLoop(); });
}

UPClient::~UPClient()
{
    // Stops both threads while the queue, its lock and the thread slots they use still exist.
    shutdown();
}

void UPClient::shutdown()
{
    {
        // Setting the flag under the queue lock lets the event thread's wait predicate and post
        // see the stop together with the emptied queue; events still queued are dropped without
        // running.
        std::lock_guard<std::mutex> lock(_eventLock);
        _eventsStopped = true;
        _events.clear();
    }
    _eventReady.notify_all();
    _pollStop = true;
    // Joins both threads, or lets go of the caller's own.
    _threads.ReleaseAll();
}

void UPClient::eventLoop()
{
    for (;;) {
        std::function<void()> event;
        {
            std::unique_lock<std::mutex> lock(_eventLock);
            // The stop flag is tested before the queue, so after shutdown no queued event runs
            // even if one remains.
            _eventReady.wait(lock, [this] { return _eventsStopped || !_events.empty(); });
            if (_eventsStopped)
                return;
            // The closure is moved out and the lock released before it runs, so a callback may
            // post further events without blocking on _eventLock.
            event = std::move(_events.front());
            _events.pop_front();
        }
        // An exception derived from std::exception is logged and the loop goes on with the next
        // event.
        try {
            event();
        } catch (const std::exception& error) {
            UPC_LOG(LogError, "[UP] >>> event failed: %s", error.what());
        }
        // The callback may have destroyed this client.
        if (ConnectionThreads::MustLeave())
            return;
    }
}

// The id is not used; the closure alone carries the event. Returns 0 when queued and POST_REFUSED
// once shutdown has run.
int UPClient::post(int, std::function<void()> event)
{
    {
        std::lock_guard<std::mutex> lock(_eventLock);
        if (_eventsStopped)
            return POST_REFUSED;
        _events.push_back(std::move(event));
    }
    _eventReady.notify_one();
    return 0;
}

// --- the poll thread ---

void UPClient::startPolling()
{
    // exchange turns a second start into a no-op while a poll thread runs; the thread clears the
    // flag when Run returns, so a later channel-open can start a new one.
    if (_polling.exchange(true))
        return;
    // Cleared before the start, so a stop raised for an earlier thread does not end the new one at
    // once.
    _pollStop = false;
    _threads.Start(POLL_SLOT, "upPoll", [this] {
        Run();
        _polling = false;
    });
}

// Without join, only the flag is raised. The connection-state hook uses that form because it can
// run on the poll thread, and a thread cannot join itself.
void UPClient::stopPolling(bool join)
{
    _pollStop = true;
    if (join)
        _threads.Join(POLL_SLOT);
}

// Each pass holds the recursive engine lock while it works, so callbacks triggered by the reads
// are serialised with API calls on other threads. The lock is dropped before the sleep so those
// calls can get in.
void UPClient::Run()
{
    while (!_pollStop.load()) {
        {
            std::lock_guard<std::recursive_mutex> lock(clientLock());
            try {
                if (platform())
                    platform()->checkTimerElapsed();
                if (!isConnected()) {
                    UPC_LOG(LogInfo, "[INFO] %s: shutdown unified protocol client",
                            "virtual void unifiedprotocol::UPClient::Run()");
                    return;
                }
                if (NetworkedChannel* control = controlChannel())
                    control->readIfAvailable();
                // The media channels are replaced only on this thread, so
                // reading them here is safe.
                if (AVStreamHandler* video = videoStreamHandler())
                    if (NetworkedChannel* channel = video->getChannel())
                        channel->readIfAvailable();
                if (AVStreamHandler* audio = audioStreamHandler())
                    if (NetworkedChannel* channel = audio->getChannel())
                        channel->readIfAvailable();
            } catch (const std::exception& error) {
                UPC_LOG(LogError, "[UP] >>> poll failed: %s", error.what());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_INTERVAL_MS));
    }
}

// An empty address makes the base return at once, so only a start that goes ahead joins the
// earlier poll thread. Called on the poll thread itself, the join is skipped.
void UPClient::startWithPeerAddress(std::string& peerAddress, unsigned int port, int timeoutSeconds)
{
    // The thread of an earlier session must be gone before its objects go.
    if (!peerAddress.empty() && !_threads.IsCurrent(POLL_SLOT))
        stopPolling(true);
    UnifiedProtocolHandler::startWithPeerAddress(peerAddress, port, timeoutSeconds);
}

void UPClient::sendFrame(UPMediaFrameStruct& frame)
{
    sendFrameChecked(frame);
}

bool UPClient::sendFrameChecked(UPMediaFrameStruct& frame)
{
    // Only H264 frames take the engine lock here. An image frame reaches the base without it,
    // because the base holds the lock only to begin the upload and then waits up to
    // UPLOAD_WAIT_MS. As the lock is recursive, taking it here would keep it held through that
    // wait.
    if (frame.kind == UP_FRAME_H264) {
        std::lock_guard<std::recursive_mutex> lock(clientLock());
        return UnifiedProtocolHandler::sendFrame(frame);
    }
    return UnifiedProtocolHandler::sendFrame(frame);
}

void UPClient::sendAudioSample(UPAudioSampleStruct& sample)
{
    std::lock_guard<std::recursive_mutex> lock(clientLock());
    UnifiedProtocolHandler::sendAudioSample(sample);
}

// --- listener: post the events ---

void UPClient::onConnectionStateChanged(CONNECTION_STATE state)
{
    // Polling follows the session: an open channel starts the poll thread, idle or failed
    // authentication asks it to stop without waiting, and other states leave it as it is.
    if (state == CONNECTION_IDLE || state == CONNECTION_AUTHENTICATION_FAILED)
        stopPolling(false);
    else if (state == CONNECTION_CHANNEL_OPEN)
        startPolling();
    post(EVENT_CONNECTION_STATE, [this, state] { upsenderOnConnectionStateChanged(state); });
}

void UPClient::onShareStateChanged(SourceState state)
{
    post(EVENT_SHARE_STATE, [this, state] { upsenderOnShareStateChanged(state); });
}

void UPClient::onSourceCompositorReady()
{
    post(EVENT_COMPOSITOR_READY, [this] { upsenderOnSourceCompositorReady(); });
}

void UPClient::onResolutionDidChange(int width, int height)
{
    post(EVENT_RESOLUTION, [this, width, height] { upsenderOnResolutionDidChange(width, height); });
}

void UPClient::onError(int code)
{
    post(EVENT_ERROR, [this, code] { upsenderOnError(code); });
}

void UPClient::onRemotControl(bool on)
{
    post(EVENT_REMOTE_CONTROL, [this, on] { upsenderOnRemotControl(on); });
}

void UPClient::onThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams params)
{
    post(EVENT_THUMBNAIL_REGISTRY, [this, registered, params] { upSenderOnThumbnailRegistery(registered, params); });
}

void UPClient::onModerationControlReady(bool ready, ErrorCodes code)
{
    post(EVENT_MODERATION_READY, [this, ready, code] { upSenderOnModerationControlReady(ready, code); });
}

void UPClient::onModerationDisplayList(const std::vector<DisplayObjectsParams>& displays)
{
    // Numbered on the posting thread before queuing, so serials follow arrival order; the first
    // list after initialize gets 1, since initialize resets the counter to 0.
    const int serial = ++_displayListSerial;
    post(EVENT_DISPLAY_LIST, [this, serial, displays] { upSenderOnModerationDisplayList(serial, displays); });
}

// Each shared source gets a copy of the current thumbnail format with its own ID and is remembered
// as a valid display source, while unshared ones are forgotten. Entries with other actions only
// reach the callback.
void UPClient::onModerationSourceList(const std::vector<SourcesNotificationParams>& sources)
{
    // Thumbnails of unshared sources stop before the listener sees the new
    // list; those of shared sources start after it.
    RegisterSourcesForThumbnailsParams registration;
    UnregisterSourcesForThumbnailsParams unregistration;
    const RegisterSourcesForThumbnailsObjectParams format = thumbnailFormat();
    for (const auto& source : sources) {
        if (source.action == ACTION_SHARE) {
            UPC_LOG(LogInfo, "%s, action: share", source.moderationSourceID.c_str());
            RegisterSourcesForThumbnailsObjectParams entry = format;
            entry.moderationSourceID = source.moderationSourceID;
            registration.sources.push_back(entry);
            rememberModerationSource(source.moderationSourceID, true);
        } else if (source.action == ACTION_UNSHARE) {
            UPC_LOG(LogInfo, "%s, action: unshare", source.moderationSourceID.c_str());
            UnregisterSourcesForThumbnailsObjectParams entry;
            entry.moderationSourceID = source.moderationSourceID;
            unregistration.sources.push_back(entry);
            rememberModerationSource(source.moderationSourceID, false);
        }
    }
    if (!unregistration.sources.empty())
        unregisterSourcesForThumbnails(unregistration, nullptr);
    post(EVENT_SOURCE_LIST, [this, sources] { upSenderOnModerationSourceList(sources); });
    if (!registration.sources.empty())
        registerSourcesForThumbnails(registration, nullptr);
}

void UPClient::onModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned int size, char* data)
{
    // The bytes are copied because the caller's buffer may be gone when the event runs; a null
    // pointer gives an empty copy whatever size says. The shared_ptr lets the copyable closure
    // carry the buffer, and the callback gets the copy's own size.
    auto bytes = std::make_shared<std::vector<char>>(data, data + (data ? size : 0));
    post(EVENT_THUMBNAIL, [this, params, bytes] {
        upSenderOnModerationThumbnailReceived(params, static_cast<unsigned>(bytes->size()), bytes->data());
    });
}

void UPClient::onModerationWallpaperReceived(const WallpaperNotificationParams& params, char* data,
                                             const unsigned int& size)
{
    auto bytes = std::make_shared<std::vector<char>>(data, data + (data ? size : 0));
    post(EVENT_WALLPAPER, [this, params, bytes] {
        const unsigned length = static_cast<unsigned>(bytes->size());
        upSenderOnModerationWallpaperReceived(params, bytes->data(), length);
    });
}

void UPClient::onFileAttached(Reflexon2::FileMetaData metadata)
{
    post(EVENT_FILE_ATTACHED, [this, metadata] { upSenderOnFileAttached(metadata); });
}

void UPClient::onMediaConnectionLost(STREAM_TYPE type)
{
    post(EVENT_MEDIA_LOST, [this, type] { upsenderOnMediaConnectionLost(type); });
}

// --- default callbacks ---

void UPClient::upsenderOnConnectionStateChanged(CONNECTION_STATE state)
{
    // Each default only logs which callback was left in place and its arguments as numbers; an
    // application overrides it to receive the event.
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s %u", "upsenderOnConnectionStateChanged",
                  static_cast<unsigned>(state));
}

void UPClient::upsenderOnShareStateChanged(SourceState state)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s %u", "upsenderOnShareStateChanged",
                  static_cast<unsigned>(state));
}

void UPClient::upsenderOnSourceCompositorReady()
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s", "upsenderOnSourceCompositorReady");
}

void UPClient::upsenderOnResolutionDidChange(int width, int height)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s (%d, %d)", "upsenderOnResolutionDidChange", width, height);
}

void UPClient::upsenderOnError(int code)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s %u", "upsenderOnError", static_cast<unsigned>(code));
}

void UPClient::upsenderOnRemotControl(bool on)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s %u", "upsenderOnRemotControl", on ? 1u : 0u);
}

void UPClient::upSenderOnThumbnailRegistery(bool registered, RegisterSourceForThumbnailParams)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s %u", "upSenderOnThumbnailRegistery", registered ? 1u : 0u);
}

void UPClient::upSenderOnModerationControlReady(bool ready, ErrorCodes code)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s ready: %d, code: %d", "upSenderOnModerationControlReady",
                  ready ? 1 : 0, static_cast<int>(code));
}

void UPClient::upSenderOnModerationDisplayList(int, const std::vector<DisplayObjectsParams>& displays)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s list.size: %d", "upSenderOnModerationDisplayList",
                  static_cast<int>(displays.size()));
}

void UPClient::upSenderOnModerationSourceList(const std::vector<SourcesNotificationParams>& sources)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s list.size: %d", "upSenderOnModerationSourceList",
                  static_cast<int>(sources.size()));
}

void UPClient::upSenderOnModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned size, char*)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s mSrcId: %s, size: %d",
                  "upSenderOnModerationThumbnailReceived", params.moderationSourceID.c_str(), static_cast<int>(size));
}

void UPClient::upSenderOnModerationWallpaperReceived(const WallpaperNotificationParams&, const char*,
                                                     const unsigned& size)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s size: %d", "upSenderOnModerationWallpaperReceived",
                  static_cast<int>(size));
}

void UPClient::upSenderOnFileAttached(Reflexon2::FileMetaData)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s", "upSenderOnFileAttached");
}

void UPClient::upsenderOnMediaConnectionLost(STREAM_TYPE type)
{
    unimplemented("UNIMPLEMENTED FUNCTION -> UPClient::%s %u", "upsenderOnMediaConnectionLost",
                  static_cast<unsigned>(type));
}

} // namespace unifiedprotocol
