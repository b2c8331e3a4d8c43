/*
 * Bridges the moderation module client and a delegate. Outgoing requests pass through to the
 * client after a null check. The client's reply and notification events are logged, folded into
 * local state and forwarded to the delegate. The moderation id from a successful start reply gates
 * thumbnail and wallpaper delivery. A successful stop reply clears that id, and every stop reply
 * empties both image caches. The id and each cache are guarded by their own mutex, and events that
 * arrive with no delegate set are logged and dropped.
 */
#include "unifiedclient/ModerationModuleHandler.h"

#include "common/unifiedprotocol/ModuleError.h"
#include "unifiedclient/ClientLog.h"
#include "unifiedclient/UPTypes.h"
#include "unifiedprotocol/core/Platform.h"

#include <cstdio>
#include <cstring>

namespace unifiedprotocol
{

ModerationModuleHandler::ModerationModuleHandler(Platform* platform, ModerationModuleClient* client)
    : _platform(platform), _client(client)
{
    // With a null platform the client pointer is still kept, so requests go through to it.
    // However, this handler is not registered as the client's event listener.
    if (!platform) {
        UPC_LOG(LogError, "[ModerationModuleHandler::ModerationModuleHandler] platform is null!");
        return;
    }
    // With a null client nothing is registered, and every later request stops in clientMissing.
    if (!client) {
        platform->log(Platform::PLATFORM_LOG_ERROR,
                      "[ModerationModuleHandler::ModerationModuleHandler] module is null!");
        return;
    }
    client->setEventListener(this);
}

// Detaches from the client so it no longer points at this handler. This is skipped when
// moduleRemovedEvent has already cleared the pointer.
ModerationModuleHandler::~ModerationModuleHandler()
{
    if (_client)
        _client->setEventListener(nullptr);
}

// Returns a copy taken under the lock, so callers never see the string while a reply event is
// assigning or clearing it.
std::string ModerationModuleHandler::getModerationId() const
{
    std::lock_guard<std::mutex> lock(_idLock);
    return _moderationId;
}

// When there is no client, logs under the operation's name and returns true, and callers then
// return early. A missing platform suppresses only the log.
bool ModerationModuleHandler::clientMissing(const char* operation)
{
    if (_client)
        return false;
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR, "[ModerationModuleHandler::%s] Moderation module client is null!",
                       operation);
    return true;
}

// Logs through the client log rather than the platform, so it works even when the platform is
// null.
void ModerationModuleHandler::missingDelegate(const char* operation)
{
    UPC_LOG(LogWarn, "[UP] >>> (%04d) [ModerationModuleHandler::%s] Delegate NOT set, event ignored", __LINE__,
            operation);
}

// Logs only failed replies. A successful reply or a null platform makes it a no-op, so callers can
// call it unconditionally before acting on the reply.
void ModerationModuleHandler::logReplyError(const char* operation, const ReplyMessage& reply)
{
    if (reply.error && _platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [ModerationModuleHandler::%s] Error: (%d) %s", __LINE__,
                       operation, static_cast<int>(reply.code), reply.message.c_str());
}

// Enabling sends a start without an id. Disabling sends a stop for the id stored by the last
// successful start reply, which is empty if none has arrived. A ModuleError from the client is
// logged and swallowed, and the delegate learns the outcome only through the later reply event.
void ModerationModuleHandler::startModerationControl(bool enable)
{
    if (clientMissing("startModerationControl"))
        return;
    try {
        if (enable)
            _client->startModeration(nullptr);
        else
            _client->stopModeration(getModerationId(), nullptr);
    } catch (const ModuleError& error) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [ModerationModuleHandler::%s] %s", __LINE__,
                           "startModerationControl", error.what());
    }
}

void ModerationModuleHandler::registerSourcesForThumbnails(RegisterSourcesForThumbnailsParams params, void* context)
{
    if (!clientMissing("registerSourcesForThumbnails"))
        _client->registerSourcesForThumbnails(params, context);
}

void ModerationModuleHandler::unregisterSourcesForThumbnails(UnregisterSourcesForThumbnailsParams params, void* context)
{
    if (!clientMissing("unregisterSourcesForThumbnails"))
        _client->unregisterSourcesForThumbnails(params, context);
}

void ModerationModuleHandler::addSourceToDisplay(AddSourceToDisplayParams params, void* context)
{
    if (!clientMissing("addSourceToDisplay"))
        _client->addSourceToDisplay(params, context);
}

void ModerationModuleHandler::removeSourceFromDisplay(RemoveSourceFromDisplayParams params, void* context)
{
    if (!clientMissing("removeSourceFromDisplay"))
        _client->removeSourceFromDisplay(params, context);
}

void ModerationModuleHandler::triggerModerationControl(bool started, ErrorCodes code)
{
    // Both control reply events route here: started is true for a start reply and false for a stop
    // reply.
    if (!_delegate)
        return missingDelegate("triggerModerationControl");
    _delegate->onModerationControl(started, code);
}

void ModerationModuleHandler::triggerSourceAtDisplay(bool added, ErrorCodes code)
{
    if (!_delegate)
        return missingDelegate("triggerSourceAtDisplay");
    // One flag selects between the two delegate callbacks, so both display replies share a single
    // delegate check.
    if (added)
        _delegate->onModerationAddToDisplay(code);
    else
        _delegate->onModerationRemoveFromDisplay(code);
}

void ModerationModuleHandler::startModerationReplyEvent(const StartModerationReplyParams& reply, void*)
{
    logReplyError("startModerationReplyEvent", reply);
    // The id is stored only on success, so a failed start keeps whatever id was there. The
    // delegate still hears of the attempt, with the reply's error code.
    if (!reply.error) {
        std::lock_guard<std::mutex> lock(_idLock);
        _moderationId = reply.moderationID;
    }
    triggerModerationControl(true, reply.error ? reply.code : UP_NO_ERROR);
}

void ModerationModuleHandler::stopModerationReplyEvent(const ReplyMessage& reply, void*)
{
    logReplyError("stopModerationReplyEvent", reply);
    // A failed stop keeps the id, so a later stop is sent with the same id. The image caches below
    // are cleared whatever the outcome.
    if (!reply.error) {
        std::lock_guard<std::mutex> lock(_idLock);
        _moderationId.clear();
    }
    triggerModerationControl(false, reply.error ? reply.code : UP_NO_ERROR);
    {
        std::lock_guard<std::mutex> lock(_wallpaperLock);
        _wallpapers.clear();
    }
    std::lock_guard<std::mutex> lock(_thumbnailLock);
    _thumbnails.clear();
}

void ModerationModuleHandler::addSourceToDisplayReplyEvent(const ReplyMessage& reply, void*)
{
    logReplyError("addSourceToDisplayReplyEvent", reply);
    triggerSourceAtDisplay(true, reply.error ? reply.code : UP_NO_ERROR);
}

void ModerationModuleHandler::removeSourceFromDisplayReplyEvent(const ReplyMessage& reply, void*)
{
    logReplyError("removeSourceFromDisplayReplyEvent", reply);
    triggerSourceAtDisplay(false, reply.error ? reply.code : UP_NO_ERROR);
}

void ModerationModuleHandler::registerSourcesForThumbnailsReplyEvent(const ReplyMessage& reply, void*)
{
    // Thumbnail registration replies carry nothing for the delegate; failures are only logged.
    logReplyError("registerSourcesForThumbnailsReplyEvent", reply);
}

void ModerationModuleHandler::unregisterSourcesForThumbnailsReplyEvent(const ReplyMessage& reply, void*)
{
    logReplyError("unregisterSourcesForThumbnailsReplyEvent", reply);
}

void ModerationModuleHandler::displayNotificationEvent(const DisplayNotificationsParams& params, void*)
{
    // An error notification is logged and not forwarded, so the delegate receives display lists
    // only from successful notifications.
    if (params.error) {
        logReplyError("displayNotificationEvent", params);
        return;
    }
    if (!_delegate)
        return missingDelegate("displayNotificationEvent");
    _delegate->onModerationDisplayList(params.displays);
}

void ModerationModuleHandler::sourcesNotificationEvent(const std::vector<SourcesNotificationParams>& sources)
{
    // An empty source list returns before the delegate check, so it neither reaches the delegate
    // nor logs a warning.
    if (sources.empty())
        return;
    if (!_delegate)
        return missingDelegate("sourcesNotificationEvent");
    _delegate->onModerationSourceList(sources);
}

void ModerationModuleHandler::moderationStateNotificationEvent(const ModerationStateNotificationParams& params)
{
    // Only changes are reported, so a repeated state returns here. The state is stored before the
    // delegate check. For example, ENABLED arriving with no delegate, followed by ENABLED again
    // after setDelegate, reports nothing.
    if (params.moderationState == _state)
        return;
    _state = params.moderationState;
    if (!_delegate)
        return missingDelegate("moderationStateNotificationEvent");
    _delegate->onModerationControlStateChanged(_state == MODERATION_ENABLED);
}

void ModerationModuleHandler::sendThumbnailRequestEvent(
    std::shared_ptr<ModerationModuleClient::IncomingSendThumbnail> request, unsigned length, char* data)
{
    // The params are copied out first; the request object itself is still needed for the reply at
    // the end.
    const ModerationSendThumbnailParams params = request->params;
    // Image bytes are kept only while a moderation id is held and the payload is non-empty.
    // Otherwise the thumbnail is dropped, but the request is still answered below.
    if (length != 0 && data && !getModerationId().empty()) {
        if (!_delegate) {
            missingDelegate("sendThumbnailRequestEvent");
        } else {
            std::lock_guard<std::mutex> lock(_thumbnailLock);
            // operator[] creates an empty buffer on a source's first thumbnail, and the buffer
            // only grows. After a 5000-byte image, a 3000-byte one overwrites the first 3000 bytes
            // and the size stays 5000. The delegate then gets length 3000 and a pointer into this
            // buffer.
            std::vector<char>& buffer = _thumbnails[params.moderationSourceID];
            if (buffer.size() < length)
                buffer.resize(length);
            std::memcpy(buffer.data(), data, length);
            _delegate->onModerationThumbnailReceived(params, length, buffer.data());
        }
    }
    // Every thumbnail request is answered, whether the image was delivered, dropped or had no
    // delegate. A ModuleError from the reply is logged and not rethrown.
    try {
        request->sendReply();
    } catch (const ModuleError& error) {
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [ModerationModuleHandler::%s] %s", __LINE__,
                           "sendThumbnailRequestEvent", error.what());
    }
}

void ModerationModuleHandler::wallpaperNotificationEvent(const WallpaperNotificationParams& params, char* data,
                                                         const unsigned& length)
{
    // Same gating as thumbnails, but a wallpaper has no reply, so a dropped one simply returns.
    // Buffers are keyed by display id and grow the same way as thumbnail buffers.
    if (getModerationId().empty() || length == 0 || !data)
        return;
    if (!_delegate)
        return missingDelegate("wallpaperNotificationEvent");
    std::lock_guard<std::mutex> lock(_wallpaperLock);
    std::vector<char>& buffer = _wallpapers[params.displayID];
    if (buffer.size() < length)
        buffer.resize(length);
    std::memcpy(buffer.data(), data, length);
    _delegate->onModerationWallpaperReceived(params, buffer.data(), length);
}

void ModerationModuleHandler::moduleRemovedEvent()
{
    // Once the pointer is cleared, later requests stop in clientMissing and the destructor no
    // longer touches the removed client.
    _client = nullptr;
}

} // namespace unifiedprotocol
