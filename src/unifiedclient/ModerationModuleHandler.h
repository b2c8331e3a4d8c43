/*
 * Declares the moderation handler, which listens to a ModerationModuleClient and passes outcomes
 * to a nested Delegate interface. The override methods are the client's events, and the plain
 * methods form the request side that forwards to the client. Between calls it keeps three things:
 * the moderation id (empty until a start succeeds), the last reported moderation state, and
 * per-display and per-source image buffers.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "unifiedprotocol/moderation/ModerationModuleClient.h"
#include "unifiedprotocol/moderation/ModerationParams.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace unifiedprotocol
{

class Platform;

// The moderation module in the client role: the sender as moderator of a
// receiver. Keeps the moderation id and the receiver's moderation state.
// Requests come from the facade's callers (engine lock held), events from the
// engine thread.
class ModerationModuleHandler : public ModerationModuleClient::ModerationModuleClientEventListener
{
public:
    // Each callback runs synchronously inside the handler event that triggers it, on that event's
    // thread.
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        // Called only when the reported state differs from the last one; true means
        // MODERATION_ENABLED.
        virtual void onModerationControlStateChanged(bool enabled) = 0;
        virtual void onModerationControl(bool started, ErrorCodes code) = 0;
        virtual void onModerationDisplayList(const std::vector<DisplayObjectsParams>& displays) = 0;
        virtual void onModerationSourceList(const std::vector<SourcesNotificationParams>& sources) = 0;
        // Runs while the thumbnail cache lock is held. The image pointer refers to the handler's
        // per-source buffer, which the next thumbnail for that source or a stop reply may
        // overwrite or clear.
        virtual void onModerationThumbnailReceived(ModerationSendThumbnailParams params, unsigned int length,
                                                   char* image) = 0;
        virtual void onModerationAddToDisplay(ErrorCodes code) = 0;
        virtual void onModerationRemoveFromDisplay(ErrorCodes code) = 0;
        // Runs while the wallpaper cache lock is held. The image pointer refers to the handler's
        // per-display buffer.
        virtual void onModerationWallpaperReceived(const WallpaperNotificationParams& params, char* image,
                                                   const unsigned int& length) = 0;
    };

    ModerationModuleHandler(Platform* platform, ModerationModuleClient* client);
    ~ModerationModuleHandler() override;

    void startModerationReplyEvent(const StartModerationReplyParams& reply, void* context) override;
    void stopModerationReplyEvent(const ReplyMessage& reply, void* context) override;
    void addSourceToDisplayReplyEvent(const ReplyMessage& reply, void* context) override;
    void removeSourceFromDisplayReplyEvent(const ReplyMessage& reply, void* context) override;
    void registerSourcesForThumbnailsReplyEvent(const ReplyMessage& reply, void* context) override;
    void unregisterSourcesForThumbnailsReplyEvent(const ReplyMessage& reply, void* context) override;
    void displayNotificationEvent(const DisplayNotificationsParams& params, void* context) override;
    void sourcesNotificationEvent(const std::vector<SourcesNotificationParams>& sources) override;
    void moderationStateNotificationEvent(const ModerationStateNotificationParams& params) override;
    void sendThumbnailRequestEvent(std::shared_ptr<ModerationModuleClient::IncomingSendThumbnail> request,
                                   unsigned length, char* data) override;
    void wallpaperNotificationEvent(const WallpaperNotificationParams& params, char* data,
                                    const unsigned& length) override;
    void moduleRemovedEvent() override;

    // Not locked. Set it before events arrive, since events with no delegate are dropped.
    void setDelegate(Delegate* delegate) { _delegate = delegate; }
    // Reflects the last moderation state notification; false until one reports enabled.
    bool isUnderModerationMode() const { return _state == MODERATION_ENABLED; }
    void startModerationControl(bool enable);
    void registerSourcesForThumbnails(RegisterSourcesForThumbnailsParams params, void* context);
    void unregisterSourcesForThumbnails(UnregisterSourcesForThumbnailsParams params, void* context);
    void addSourceToDisplay(AddSourceToDisplayParams params, void* context);
    void removeSourceFromDisplay(RemoveSourceFromDisplayParams params, void* context);
    std::string getModerationId() const;

    void triggerModerationControl(bool started, ErrorCodes code);
    void triggerSourceAtDisplay(bool added, ErrorCodes code);

private:
    void logReplyError(const char* operation, const ReplyMessage& reply);
    bool clientMissing(const char* operation);
    void missingDelegate(const char* operation);

    Delegate* _delegate = nullptr;
    Platform* _platform;
    ModerationModuleClient* _client;
    // Last state seen from the receiver; moderationStateNotificationEvent compares against it to
    // suppress repeats.
    ModerationState _state = MODERATION_DISABLED;
    // Mutable so the const getModerationId can lock it.
    mutable std::mutex _idLock;
    std::string _moderationId;
    // Image caches: one reusable buffer per display and per source.
    std::mutex _wallpaperLock;
    std::map<std::string, std::vector<char>> _wallpapers;
    std::mutex _thumbnailLock;
    std::map<std::string, std::vector<char>> _thumbnails;
};

} // namespace unifiedprotocol
