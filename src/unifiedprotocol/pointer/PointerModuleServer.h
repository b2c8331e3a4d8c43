/*
 * Declares the receiving pointer module, the two request objects the application answers, and the
 * listener interface it reports through. The handlers are protected and virtual, so a subclass can
 * replace any step of the dispatch.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/core/ModuleLink.h"
#include "unifiedprotocol/pointer/PointerParams.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <string>

namespace unifiedprotocol
{

class CompositorModuleServer;

// The pointer module, receiver role: hands the sender's start and stop
// requests to the application as request objects, keeps each granted
// pointer's last state so that partial updates arrive complete, and links
// pointers on shared sources to the compositor receiver role.
class PointerModuleServer : public Module, public PointerWire
{
public:
    // A received "pointer.startPointer", answered at most once.
    class IncomingStartPointer
    {
    public:
        // Copies the parsed target and the request id; module is the link the answer is sent
        // through.
        IncomingStartPointer(const StartPointerParams& params, const ModuleLink<PointerModuleServer>& module,
                             const JsonRpcID& id);
        // Grants the pointer under the application's non-empty identifier.
        void sendReply(std::string& pointerID);
        // Answers with the standard error text for code instead of granting the pointer.
        void sendError(const ErrorCodes& code);

        PointerTargetType targetType;
        std::string targetID;
        // The JSON-RPC id to answer; it is set to null once answered, which is how a second answer
        // is detected.
        JsonRpcID id;

    private:
        // When get() yields null, sendReply and sendError throw instead of answering.
        ModuleLink<PointerModuleServer> _module;
    };

    // A received "pointer.stopPointer", answered at most once.
    class IncomingStopPointer
    {
    public:
        IncomingStopPointer(const std::string& pointerID, const ModuleLink<PointerModuleServer>& module,
                            const JsonRpcID& id);
        void sendReply();
        void sendError(const ErrorCodes& code);

        // Copied from the request; an ID that was never granted still gets an OK reply.
        std::string pointerID;
        JsonRpcID id;

    private:
        ModuleLink<PointerModuleServer> _module;
    };

    // Must be set before requests arrive; start, stop and update handling throw
    // ListenerNotConfiguredError without it.
    class PointerModuleServerEventListener
    {
    public:
        // Called for position updates, with missing fields filled from the pointer's last state.
        virtual void pointerCoordinatesEvent(const PointerCoordinatesParams& params) = 0;
        virtual void pointerNotificationEvent(const PointerNotificationParams& params) = 0;
        // The listener shares ownership of the request and answers it once, through sendReply or
        // sendError.
        virtual void startPointerRequestEvent(std::shared_ptr<IncomingStartPointer> request) = 0;
        virtual void stopPointerRequestEvent(std::shared_ptr<IncomingStopPointer> request) = 0;
        // Called from the module's destructor; exceptions thrown here are logged there, not passed
        // on.
        virtual void moduleRemovedEvent() = 0;
        virtual ~PointerModuleServerEventListener() = default;
    };

    PointerModuleServer(Platform* platform, Protocol* protocol);
    ~PointerModuleServer() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    // Not owned: the destructor only notifies the listener and never deletes it.
    virtual void setEventListener(PointerModuleServerEventListener* listener) { _eventListener = listener; }
    virtual PointerModuleServerEventListener* getEventListener() const { return _eventListener; }
    virtual void sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id);
    virtual void startPointerReply(IncomingStartPointer* request, std::string& pointerID);
    virtual void stopPointerReply(IncomingStopPointer* request);
    // Tells the sender a pointer was removed; the pointer stays granted here.
    virtual bool pointerRemovedNotification(const PointerRemovedNotificationParams& params);

    // True from a granted start until its stop reply.
    bool hasPointer(const std::string& pointerID) const { return _pointers.count(pointerID) != 0; }

protected:
    // Per granted pointer: the target, fixed at the first grant, and the last position and
    // visibility, merged into each update.
    struct PointerEntry
    {
        PointerTargetType targetType = FULL;
        std::string targetID;
        PointerCoordinatesParams last;
    };

    virtual void handleRequest(const JsonMessage& message);
    virtual void handleStartPointerRequest(const JsonMessage& message);
    virtual void handleStopPointerRequest(const JsonMessage& message);
    virtual void handleNotification(const JsonMessage& message, char* binary, const unsigned& length);
    virtual void handlePointerNotification(const JsonMessage& message, char* binary, const unsigned& length);
    virtual void incomingPointerDescription(Json::Value params, char* binary, const unsigned& length);
    virtual void incomingPointerCoordinates(Json::Value params);
    virtual bool extractPointerBinary(PointerNotificationParams& params, char* binary, const unsigned& length);
    virtual void deletePointerIDFromReceiver(const std::string& pointerID);
    virtual void storePointerInCompositorModuleServer(const std::string& sharedSourceID, const std::string& pointerID);
    virtual CompositorModuleServer* getCompositorModuleServer();
    virtual void sendPointerRemovedNotification(const Json::Value& params, char* binary, unsigned length);

private:
    // Shared holder of this module's address, from which each request object's link is built;
    // reset in the destructor.
    std::shared_ptr<PointerModuleServer*> _anchor;
    PointerModuleServerEventListener* _eventListener = nullptr;
    // Keyed by the pointerID the application chose in startPointerReply.
    std::map<std::string, PointerEntry> _pointers;
};

} // namespace unifiedprotocol
