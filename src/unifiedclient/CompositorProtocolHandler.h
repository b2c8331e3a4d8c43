/*
 * Declares the compositor handler, its Delegate, and the ComposeParams size record it reports. The
 * public methods fall into two groups: commands the facade calls, and reply and notification
 * events the module calls. The trigger methods are where the handler reaches the delegate. The
 * protected virtual hooks beginShare, setupFailed and shareAnswered, together with the virtual
 * triggerOnSharing, let the version 1.1 handler change how sharing results are reported without
 * changing the commands.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "unifiedprotocol/compositor/CompositorModuleClient.h"
#include "unifiedprotocol/compositor/CompositorRecords.h"
#include "unifiedprotocol/compositor/CompositorTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace unifiedprotocol
{

class Platform;

// Declares the sender's two sources ("1" stream, "2" slideshow), shares one of
// them and turns the compositor's answers into sharing state, media keys and
// the receiver's resolution for the facade.
class CompositorProtocolHandler : public virtual CompositorModuleClient::CompositorModuleClientEventListener
{
public:
    // One receiver size for a source type, as reported by a setup reply; only width and height
    // decide whether it changed.
    struct ComposeParams
    {
        SourceType type = SOURCE_TYPE_SLIDE_SHOW;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t horPadding = 0;
        std::uint32_t verPadding = 0;
        bool fullscreen = false;
    };

    // The destructor is public and virtual, so a delegate may be deleted through this interface.
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void onIsSharing(bool sharing, ErrorCodes code) = 0;
        virtual void onResolutionChanged(ComposeParams params) = 0;
        virtual void onKeysReceived(std::string encryptionKey, std::string authenticationKey) = 0;
    };

    // Fixed ids "1" and "2" for the two sources that setupClientSources declares.
    static const char* const STREAM_SOURCE_ID;
    static const char* const SLIDESHOW_SOURCE_ID;

    CompositorProtocolHandler(Platform* platform, CompositorModuleClient* module);
    ~CompositorProtocolHandler() override;

    void shareSourceReplyEvent(const ShareSourceReply& reply, void* context) override;
    void unshareSourceReplyEvent(const ReplyMessage& reply, void* context) override;
    void setupSourceReplyEvent(const SetupSourceReply& reply, void* context) override;
    void replaceSourceReplyEvent(const ReplyMessage& reply, void* context) override;
    void showResourceReplyEvent(const ReplyMessage& reply, void* context) override;
    void receiverNotificationEvent(const ReceiverCapabilityParams& params) override;
    void sourcesUnsharedNotificationEvent(const SourcesUnsharedNotificationParams& params) override;
    void requestSetupSourceEvent(
        std::shared_ptr<CompositorModuleClient::IncomingCompositorRequest<RequestSetupSourceParams>> request) override;
    void requestSourceRequestEvent(
        std::shared_ptr<CompositorModuleClient::IncomingCompositorRequest<RequestSourceParams>> request) override;
    void moduleRemovedEvent() override;

    virtual void setDelegate(Delegate* delegate) { _delegate = delegate; }
    void setupClientSources();
    void startNegotiation();
    void addToDisplay(bool fullscreen);
    void removeFromDisplay();
    void showResource(std::string resourceID);
    void setSourceType(SourceType type);
    void setSourceResolution(int width, int height);
    int getReceiverWidth() const { return static_cast<int>(_receiverWidth); }
    int getReceiverHeight() const { return static_cast<int>(_receiverHeight); }
    bool updateCompositionParams(ComposeParams params);
    std::string sourceIDForSourceType(SourceType type) const;
    SourceType getSourceType() const { return _sourceType; }
    const std::string& getSharedSourceId() const { return _sharedSourceId; }
    // The receiver's media port from its last notification.
    std::uint16_t getMediaPort() const { return _mediaPort; }

    // Virtual so a subclass can record state before the delegate is told.
    virtual void triggerOnSharing(bool sharing, ErrorCodes code);
    void triggerOnRecevingKeys(std::string encryptionKey, std::string authenticationKey);
    void triggerOnResolutionChanged(ComposeParams params);

protected:
    void logError(const char* operation, const std::string& text);
    // A new share starts from "nothing shared".
    virtual void beginShare() { }
    // Called when a setup reply has an error; by default it reports not sharing.
    virtual void setupFailed(ErrorCodes code);
    // Decides how a share reply is reported. By default both success and failure go to
    // onIsSharing.
    virtual void shareAnswered(const ReplyMessage& reply, const std::string& sharedSourceId);

    Delegate* _delegate = nullptr;
    Platform* _platform;
    // Empty whenever nothing is shared; commands and notifications compare against it.
    std::string _sharedSourceId;
    CompositorModuleClient* _module;
    SourceType _sourceType = SOURCE_TYPE_SLIDE_SHOW;
    // Holds at most one entry per source type.
    std::vector<ComposeParams> _compositions;
    // Taken from the receiver's last notification; chooses between replacing and unsharing then
    // sharing again.
    bool _canReplace = false;
    // Source resolution sent to the receiver; 1920x1080 until setSourceResolution is called.
    std::uint32_t _sourceWidth = 1920;
    std::uint32_t _sourceHeight = 1080;
    // Last size from a setup reply; 0 before any reply.
    std::uint32_t _receiverWidth = 0;
    std::uint32_t _receiverHeight = 0;
    std::uint16_t _mediaPort = ReceiverCapabilityParams::DEFAULT_MEDIA_PORT;
};

} // namespace unifiedprotocol
