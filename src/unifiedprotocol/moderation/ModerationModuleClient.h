/*
 * Declares the moderator-side module and the two types the application uses with it: a listener
 * whose callbacks receive every reply and notification, and IncomingSendThumbnail, a handle that
 * lets a thumbnail request be answered after the listener has returned. Requests are virtual
 * methods that throw on bad input, and replies and notifications enter through the Module
 * overrides handleResponse and handleMessage. The listener must be set before any request, and it
 * is held as a raw pointer that the module does not own. The module keeps the moderation ID from
 * the last start reply and a pending-start flag.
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
#include <string>
#include <vector>

namespace unifiedprotocol
{

// The moderation module, moderator role: starts and stops moderation, places
// sources on the receiver's displays, registers sources for thumbnails, and
// passes the receiver's displays, sources, state, wallpapers and thumbnail
// requests to the application.
class ModerationModuleClient : public Module, public ModerationWire
{
public:
    // A received "moderation.sendThumbnail", answered at most once. The image
    // bytes are not part of it: they are valid only during the listener call.
    class IncomingSendThumbnail
    {
    public:
        IncomingSendThumbnail(const ModerationSendThumbnailParams& params,
                              const ModuleLink<ModerationModuleClient>& module, const JsonRpcID& id);
        // Answers "OK" and clears id. A second answer, or any answer after the module is
        // destroyed, throws InvalidOperationError.
        void sendReply();
        // Sends the code together with its standard text, then clears id like sendReply.
        void sendError(const ErrorCodes& code);

        ModerationSendThumbnailParams params;
        // Null once the request has been answered; answerable reads this as the answered mark.
        JsonRpcID id;

    private:
        ModerationModuleClient* answerable(const char* operation);
        // Yields null once the module's destructor has reset _anchor.
        ModuleLink<ModerationModuleClient> _module;
    };

    class ModerationModuleClientEventListener
    {
    public:
        virtual void startModerationReplyEvent(const StartModerationReplyParams& reply, void* context) = 0;
        virtual void stopModerationReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void addSourceToDisplayReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void removeSourceFromDisplayReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void registerSourcesForThumbnailsReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void unregisterSourcesForThumbnailsReplyEvent(const ReplyMessage& reply, void* context) = 0;
        // When reached through handleNotification, context is always null.
        virtual void displayNotificationEvent(const DisplayNotificationsParams& params, void* context) = 0;
        // Holds only entries that had a source ID and a recognized action; bad entries are left
        // out.
        virtual void sourcesNotificationEvent(const std::vector<SourcesNotificationParams>& sources) = 0;
        virtual void moderationStateNotificationEvent(const ModerationStateNotificationParams& state) = 0;
        // image is valid only during this call. The request may be kept and answered later through
        // sendReply or sendError.
        virtual void sendThumbnailRequestEvent(std::shared_ptr<IncomingSendThumbnail> request, unsigned int length,
                                               char* image) = 0;
        virtual void wallpaperNotificationEvent(const WallpaperNotificationParams& params, char* image,
                                                const unsigned int& length) = 0;
        // Called from the module's destructor after outstanding thumbnail requests have been cut
        // off; any exception it throws is logged and dropped there.
        virtual void moduleRemovedEvent() = 0;
        virtual ~ModerationModuleClientEventListener() = default;
    };

    ModerationModuleClient(Platform* platform, Protocol* protocol);
    ~ModerationModuleClient() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    // Not owned by the module. Passing nullptr makes every request and every handler throw
    // ListenerNotConfiguredError.
    virtual void setEventListener(ModerationModuleClientEventListener* listener) { _eventListener = listener; }
    virtual ModerationModuleClientEventListener* getEventListener() const { return _eventListener; }
    virtual void startModeration(void* context);
    virtual void stopModeration(const std::string& moderationID, void* context);
    virtual void addSourceToDisplay(AddSourceToDisplayParams params, void* context);
    virtual void removeSourceFromDisplay(RemoveSourceFromDisplayParams params, void* context);
    virtual void registerSourcesForThumbnails(RegisterSourcesForThumbnailsParams params, void* context);
    virtual void unregisterSourcesForThumbnails(UnregisterSourcesForThumbnailsParams params, void* context);
    virtual void sendThumbnailReply(IncomingSendThumbnail* request);
    virtual void sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id);

    // True from a start send until any start reply arrives, or until that send fails.
    bool isStartPending() const { return _startPending; }
    // Empty until a good start reply arrives. It is emptied again by any stop reply and by a
    // failed or malformed start reply.
    const std::string& getModerationId() const { return _moderationId; }

protected:
    virtual void handleStartModerationReply(const JsonMessage& reply, void* context);
    virtual void handleOkReply(const std::string& method, const JsonMessage& reply, void* context);
    virtual void handleDisplayNotification(const JsonMessage& message, void* context);
    virtual void handleDisplaySourcesInfo(std::vector<SourceObjectsParams>& out, const Json::Value& sources);
    virtual void handleSourcesNotification(const JsonMessage& message);
    virtual void parseErrorReply(const JsonMessage& reply, ReplyMessage& record);
    virtual void handleRequest(const JsonMessage& message, char* data, unsigned length);
    virtual void handleNotification(const JsonMessage& message, char* data, unsigned length);
    virtual void handleModerationStateNotification(const JsonMessage& message);
    virtual void handleSendThumbnailRequest(const JsonMessage& message, char* data, unsigned length);
    virtual void handleWallpaperNotification(const JsonMessage& message, char* data, unsigned length);
    virtual void validateEventListener();

private:
    void send(JsonMessage& request, void* context, const char* operation);
    static JsonMessage request(const std::string& method);

    // Shared with every IncomingSendThumbnail's link and reset by the destructor, so requests that
    // outlive the module fail instead of reaching it.
    std::shared_ptr<ModerationModuleClient*> _anchor;
    ModerationModuleClientEventListener* _eventListener = nullptr;
    std::string _moderationId;
    // Guards startModeration against a second start while one is outstanding.
    bool _startPending = false;
};

} // namespace unifiedprotocol
