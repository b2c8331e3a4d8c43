/*
 * Declares the pointer sender class, its listener interface and the state it keeps between calls.
 * Four maps hold that state: pointers confirmed by the receiver with their last sent coordinates,
 * start requests awaiting replies, stop requests awaiting replies, and the cursor handles already
 * described for each pointer. Most operations are virtual, so a subclass can override single steps
 * such as sending or binary packing.
 */
#pragma once

#include "common/unifiedprotocol/JsonRpcID.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/pointer/PointerParams.h"

#include <json/value.h>

#include <map>
#include <set>
#include <string>

namespace unifiedprotocol
{

class CompositorModuleClient;

// The pointer module, sender role: asks the receiver for remote pointers,
// streams their shape, position and visibility (only what changed), and tells
// the compositor sender role which pointer sits on which shared source.
class PointerModuleClient : public Module, public PointerWire
{
public:
    // Callbacks the application implements. Reply and removal events are raised from this class's
    // reply and notification handlers, and moduleRemovedEvent from its destructor.
    class PointerModuleClientEventListener
    {
    public:
        virtual void pointerRemovedNotificationEvent(const PointerRemovedNotificationParams& params) = 0;
        virtual void startPointerReplyEvent(const StartPointerReplyParams& reply, void* context) = 0;
        virtual void stopPointerReplyEvent(const ReplyMessage& reply, void* context) = 0;
        virtual void moduleRemovedEvent() = 0;
        virtual ~PointerModuleClientEventListener() = default;
    };

    PointerModuleClient(Platform* platform, Protocol* protocol);
    ~PointerModuleClient() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    // The listener is stored, not owned. It must outlive this object, or be replaced before it is
    // destroyed, because the destructor calls it.
    virtual void setEventListener(PointerModuleClientEventListener* listener) { _eventListener = listener; }
    virtual PointerModuleClientEventListener* getEventListener() const { return _eventListener; }
    virtual void startPointer(const StartPointerParams& params, void* context);
    virtual void setPointer(const PointerNotificationParams& params);
    virtual void setPointerCoordinates(const PointerCoordinatesParams& coordinates);
    virtual void stopPointer(const std::string& pointerID, void* context);

    // True from a successful start reply until a successful stop reply, or a removal notification,
    // for that ID.
    bool hasPointer(const std::string& pointerID) const { return _pointers.count(pointerID) != 0; }

protected:
    // Per-pointer state: what the pointer targets and the coordinates last sent.
    struct PointerEntry
    {
        PointerTargetType targetType = FULL;
        std::string targetID;
        // Baseline for change detection in addChangedCoordinates; it is updated only after a send
        // succeeds.
        PointerCoordinatesParams last;
    };

    virtual void handleStartPointerReply(const JsonMessage& reply, void* context);
    virtual void handleStopPointerReply(const JsonMessage& reply, void* context);
    virtual void parseErrorReply(const JsonMessage& reply, ReplyMessage& record);
    virtual void sendPointerNotification(const Json::Value& params, char* binary, unsigned length);
    virtual void createPointerBinary(const PointerNotificationParams& params, char* destination);
    virtual bool doesHandleExist(const std::string& pointerID, const unsigned& handle);
    virtual void addHandle(const std::string& pointerID, const unsigned& handle);
    virtual void setPointerInfo(PointerCoordinatesParams& last, const PointerNotificationParams& params);
    virtual void deletePointerIDFromSender(const std::string& pointerID);
    virtual void storePointerInCompositorModuleClient(const std::string& sharedSourceID, const std::string& pointerID);
    virtual void handlePointerRemovedNotification(const JsonMessage& message);
    virtual void handleNotification(const JsonMessage& message);
    CompositorModuleClient* getCompositorModuleClient();

private:
    void addChangedCoordinates(Json::Value& params, PointerCoordinatesParams& last, std::int32_t x, std::int32_t y,
                               bool visible);
    void addPointer(const std::string& pointerID, PointerTargetType targetType, const std::string& targetID);

    // Null until setEventListener is called. While it is null, startPointer, stopPointer and the
    // reply and removal handlers throw.
    PointerModuleClientEventListener* _eventListener = nullptr;
    // Keyed by the pointer ID from the receiver's start reply.
    std::map<std::string, PointerEntry> _pointers;
    // Keyed by request id; each entry stays until its reply is handled.
    std::map<JsonRpcID, StartPointerParams> _pendingStarts;
    std::map<JsonRpcID, std::string> _pendingStops;
    // Handles whose cursor description has been sent, grouped by pointer ID.
    std::map<std::string, std::set<unsigned>> _handles;
};

} // namespace unifiedprotocol
