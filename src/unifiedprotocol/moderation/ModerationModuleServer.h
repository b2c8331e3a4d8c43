/*
 * Declares the receiver side of the moderation module, its request objects and the listener
 * interface the application implements. The module hands one request object per incoming request
 * to the listener through a shared_ptr; the application answers later through that object, which
 * forwards to the module's reply methods through a link built from the module's anchor. Outgoing
 * notifications, wallpapers and thumbnails are sent by the public methods, and sendThumbnail
 * accepts only sources that sourcesNotifications has marked shared.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/core/ModuleLink.h"
#include "unifiedprotocol/moderation/ModerationParams.h"

#include <json/value.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace unifiedprotocol
{

// The moderation module, receiver role: checks the moderator's requests and
// hands them to the application as request objects; sends the receiver's
// display, source, state and wallpaper notifications and its thumbnails.
class ModerationModuleServer : public Module, public ModerationWire
{
public:
    // What every received request object shares: answered at most once, and
    // never after its module is gone.
    class IncomingRequest
    {
    public:
        // Stores the JSON-RPC id to answer and the link back to the module; the id is cleared when
        // an answer is sent.
        IncomingRequest(const ModuleLink<ModerationModuleServer>& module, const JsonRpcID& requestId)
            : id(requestId), _module(module)
        {
        }
        // Sends an error reply with the code's own text for this request; throws if the request
        // was already answered or its module is gone.
        void sendError(const ErrorCodes& code);

        // A null id marks the request as answered, and answerable then refuses any further reply.
        JsonRpcID id;

    protected:
        // Returns the module to answer through, or throws InvalidOperationError.
        ModerationModuleServer* answerable(const char* operation);

    private:
        // Copied from link(); it is this object's only way to reach the module.
        ModuleLink<ModerationModuleServer> _module;
    };

    class IncomingStartModeration : public IncomingRequest
    {
    public:
        using IncomingRequest::IncomingRequest;
        // Takes the new moderation id by non-const reference; an empty id throws and leaves the
        // request unanswered.
        void sendReply(std::string& moderationID);
    };

    class IncomingStopModeration : public IncomingRequest
    {
    public:
        // id here is the moderation id read from the request's params, not the JSON-RPC id, which
        // is requestId.
        IncomingStopModeration(const std::string& id, const ModuleLink<ModerationModuleServer>& module,
                               const JsonRpcID& requestId)
            : IncomingRequest(module, requestId), moderationID(id)
        {
        }
        void sendReply();
        std::string moderationID;
    };

    class IncomingAddSourceToDisplay : public IncomingRequest
    {
    public:
        IncomingAddSourceToDisplay(AddSourceToDisplayParams p, const ModuleLink<ModerationModuleServer>& module,
                                   const JsonRpcID& requestId)
            : IncomingRequest(module, requestId), params(std::move(p))
        {
        }
        void sendReply();
        AddSourceToDisplayParams params;
    };

    class IncomingRemoveSourceFromDisplay : public IncomingRequest
    {
    public:
        IncomingRemoveSourceFromDisplay(RemoveSourceFromDisplayParams p,
                                        const ModuleLink<ModerationModuleServer>& module, const JsonRpcID& requestId)
            : IncomingRequest(module, requestId), params(std::move(p))
        {
        }
        void sendReply();
        RemoveSourceFromDisplayParams params;
    };

    class IncomingRegisterSourcesForThumbnails : public IncomingRequest
    {
    public:
        IncomingRegisterSourcesForThumbnails(RegisterSourcesForThumbnailsParams p,
                                             const ModuleLink<ModerationModuleServer>& module,
                                             const JsonRpcID& requestId)
            : IncomingRequest(module, requestId), params(std::move(p))
        {
        }
        void sendReply();
        // Holds every parsed entry, including ones whose fields failed to fill.
        RegisterSourcesForThumbnailsParams params;
    };

    class IncomingUnregisterSourcesForThumbnails : public IncomingRequest
    {
    public:
        IncomingUnregisterSourcesForThumbnails(UnregisterSourcesForThumbnailsParams p,
                                               const ModuleLink<ModerationModuleServer>& module,
                                               const JsonRpcID& requestId)
            : IncomingRequest(module, requestId), params(std::move(p))
        {
        }
        void sendReply();
        UnregisterSourcesForThumbnailsParams params;
    };

    // Implemented by the application; each request event hands over shared ownership of a request
    // object, which the application answers through its sendReply or sendError.
    class ModerationModuleServerEventListener
    {
    public:
        virtual void startModerationRequestEvent(std::shared_ptr<IncomingStartModeration> request) = 0;
        virtual void stopModerationRequestEvent(std::shared_ptr<IncomingStopModeration> request) = 0;
        virtual void addSourceToDisplayRequestEvent(std::shared_ptr<IncomingAddSourceToDisplay> request) = 0;
        virtual void removeSourceFromDisplayRequestEvent(std::shared_ptr<IncomingRemoveSourceFromDisplay> request) = 0;
        virtual void
        registerSourcesForThumbnailsRequestEvent(std::shared_ptr<IncomingRegisterSourcesForThumbnails> request) = 0;
        virtual void
        unregisterSourcesForThumbnailsRequestEvent(std::shared_ptr<IncomingUnregisterSourcesForThumbnails> request) = 0;
        // Called from the module's destructor after its anchor is released; anything it throws is
        // logged and swallowed.
        virtual void moduleRemovedEvent() = 0;
        // Receives the parsed thumbnail reply and the context forwarded with it.
        virtual void sendThumbnailReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual ~ModerationModuleServerEventListener() = default;
    };

    ModerationModuleServer(Platform* platform, Protocol* protocol);
    ~ModerationModuleServer() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    virtual void setEventListener(ModerationModuleServerEventListener* listener);
    // Every handler reads the listener through this virtual getter, so an override changes which
    // listener requests reach and whether they are refused.
    virtual ModerationModuleServerEventListener* getEventListener() const { return _serverEventListener; }
    virtual void sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id);
    // Throws ParameterNotConfiguredError for an empty moderationID; a null request sends nothing.
    virtual void startModerationReply(IncomingStartModeration* request, std::string& moderationID);
    virtual void stopModerationReply(IncomingStopModeration* request);
    virtual void addSourceToDisplayReply(IncomingAddSourceToDisplay* request);
    virtual void removeSourceFromDisplayReply(IncomingRemoveSourceFromDisplay* request);
    virtual void registerSourcesForThumbnailsReply(IncomingRegisterSourcesForThumbnails* request);
    virtual void unregisterSourcesForThumbnailsReply(IncomingUnregisterSourcesForThumbnails* request);
    // The context is accepted for symmetry; a notification has no reply to carry it back.
    virtual void displayNotifications(DisplayNotificationsParams params, void* context);
    // Updates the shared source set only after the notification has been sent.
    virtual void sourcesNotifications(const std::vector<SourcesNotificationParams>& sources);
    // Send failures are logged, never thrown.
    virtual void moderationStateNotification(const ModerationStateNotificationParams& state);
    // Raises JsonError when the engine cannot send it: a lost thumbnail is reported.
    virtual void sendThumbnail(const ModerationSendThumbnailParams& params, unsigned size, char* data, void* context);
    // Throws InvalidParameterError for an invalid image; send failures are only logged.
    virtual void sendWallpaper(const WallpaperNotificationParams& params, char* data, const unsigned& size);

    // True when the latest share or unshare action sent for this id was a share.
    bool isSharedSource(const std::string& id) const { return _sharedSourceIds.count(id) != 0; }

protected:
    virtual void handleSendThumbnailReply(const JsonMessage& reply, void* context);
    virtual void handleRequest(const JsonMessage& message);
    virtual void handleStartModerationRequest(const JsonMessage& message);
    virtual void handleStopModerationRequest(const JsonMessage& message);
    virtual void handleAddSourceToDisplayRequest(const JsonMessage& message);
    virtual void handleRegisterSourcesForThumbnailsRequest(const JsonMessage& message);
    virtual void handleUnregisterSourcesForThumbnailsRequest(const JsonMessage& message);
    virtual void handleNotification(const JsonMessage& message);
    virtual void parseErrorReply(const JsonMessage& reply, ReplyMessage& out);
    void handleRemoveSourceFromDisplayRequest(const JsonMessage& message);

private:
    bool readRequiredString(const Json::Value& params, const std::string& key, std::string& out, const JsonRpcID& id);
    bool listenerOrRefuse(const JsonRpcID& id, const char* operation);
    void sendOk(const JsonRpcID& id, const Json::Value& result, const char* operation);
    void sendNotification(JsonMessage& notification, char* data, unsigned size, const char* operation);
    // Each call makes a new link from the same anchor, so every request object reaches the module
    // through it.
    ModuleLink<ModerationModuleServer> link() const { return ModuleLink<ModerationModuleServer>(_anchor); }

    // Pointer to this module held in a shared_ptr; the destructor resets it first.
    std::shared_ptr<ModerationModuleServer*> _anchor;
    // The module never deletes this listener.
    ModerationModuleServerEventListener* _serverEventListener = nullptr;
    // Source ids that may receive thumbnails; written only by sourcesNotifications, read by
    // sendThumbnail and isSharedSource.
    std::set<std::string> _sharedSourceIds;
};

} // namespace unifiedprotocol
