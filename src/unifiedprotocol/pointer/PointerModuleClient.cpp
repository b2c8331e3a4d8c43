/*
 * Implements the sender side of the pointer protocol on top of the Protocol engine. startPointer
 * and stopPointer send JSON-RPC requests and keep their parameters in _pendingStarts or
 * _pendingStops under the request id. The matching reply handler, reached through handleResponse,
 * uses that id to add or remove the entry in _pointers and to tell the compositor client about
 * pointers on shared sources, then raises the listener event. setPointer and setPointerCoordinates
 * send pointer notifications that carry only the fields differing from the last values sent; for a
 * new cursor shape they also carry a binary block built from three components. Calls must come in
 * order: set the listener, receive the start reply, then send a shape before bare coordinate
 * updates.
 */
#include "unifiedprotocol/pointer/PointerModuleClient.h"

#include "common/unifiedprotocol/DependentModuleNotConfiguredError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/compositor/CompositorModuleClient.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

#include <json/value.h>

#include <cstring>
#include <limits>
#include <vector>

namespace unifiedprotocol
{

namespace
{
// Source-file tag passed with each error thrown below.
const char* const kFile = "pointermoduleclient";
}

PointerModuleClient::PointerModuleClient(Platform* platform, Protocol* protocol) : Module(platform, protocol)
{
}

PointerModuleClient::~PointerModuleClient()
{
    // Without a listener there is nobody to notify. The listener is not deleted here, so its owner
    // stays responsible for it.
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "~PointerModuleClient:: EventListener not configured");
        return;
    }
    // Exceptions from the listener are logged and swallowed, because an exception escaping a
    // destructor would end the program.
    try {
        _eventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in PointerModuleClient deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in PointerModuleClient deletion");
    }
}

// --- requests of the application

void PointerModuleClient::startPointer(const StartPointerParams& params, void* context)
{
    // Checked first so that no request is sent whose reply handler would then throw for lack of a
    // listener.
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_POINTER, kFile, "startPointer", __LINE__);
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(POINTER_START_POINTER_METHOD);
    Json::Value body(Json::objectValue);
    // A shared-source target is checked against the compositor client before sending, so a pointer
    // cannot be requested for an unknown source. This makes the compositor module a requirement
    // only for this target type.
    if (params.targetType == SHARED_SOURCE_ID) {
        if (params.targetID.empty())
            throw ParameterNotConfiguredError(MODULE_POINTER, "sharedSourceID", kFile, "startPointer", __LINE__);
        CompositorModuleClient* compositor = getCompositorModuleClient();
        if (!compositor)
            throw DependentModuleNotConfiguredError(MODULE_POINTER, MODULE_COMPOSITOR, kFile, "startPointer", __LINE__);
        if (!compositor->doesSharedSourceIDExist(params.targetID))
            throw InvalidParameterError(MODULE_POINTER, "sharedSourceID", params.targetID, kFile, "startPointer",
                                        __LINE__);
        body[START_POINTER_TARGETTYPE] = targetTypeToString(SHARED_SOURCE_ID);
        body[START_POINTER_TARGETID] = params.targetID;
    } else {
        // Other target types send the target ID only when one was given.
        body[START_POINTER_TARGETTYPE] = targetTypeToString(params.targetType);
        if (!params.targetID.empty())
            body[START_POINTER_TARGETID] = params.targetID;
    }
    request.setParams(body);
    JsonRpcID id;
    try {
        // Transport failures are logged and rethrown as JsonError. Nothing is recorded, so no
        // pending entry is left behind.
        id = _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[PointerModuleClient: startPointer] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_POINTER, e.getMessageText(), kFile, "startPointer", __LINE__);
    }
    // Stored under the request id so that handleStartPointerReply can recover the target type and
    // ID, which it does not read from the reply.
    _pendingStarts[id] = params;
}

void PointerModuleClient::stopPointer(const std::string& pointerID, void* context)
{
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_POINTER, kFile, "stopPointer", __LINE__);
    if (pointerID.empty())
        throw ParameterNotConfiguredError(MODULE_POINTER, POINTER_ID, kFile, "stopPointer", __LINE__);
    // Only pointers whose start reply has succeeded can be stopped; a pending start is not enough.
    if (!_pointers.count(pointerID))
        throw InvalidParameterError(MODULE_POINTER, POINTER_ID, pointerID, kFile, "stopPointer", __LINE__);
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(POINTER_STOP_POINTER_METHOD);
    Json::Value body(Json::objectValue);
    body[POINTER_ID] = pointerID;
    request.setParams(body);
    JsonRpcID id;
    try {
        id = _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[PointerModuleClient: stopPointer] %s", e.getErrorMessage().c_str());
        throw JsonError(MODULE_POINTER, e.getMessageText(), kFile, "stopPointer", __LINE__);
    }
    // Lets handleStopPointerReply remove the right pointer when the reply says "OK".
    _pendingStops[id] = pointerID;
}

void PointerModuleClient::setPointerCoordinates(const PointerCoordinatesParams& coordinates)
{
    const std::string& pointerID = coordinates.pointerID;
    if (pointerID.empty())
        throw ParameterNotConfiguredError(MODULE_POINTER, POINTER_ID, kFile, "setPointerCoordinates", __LINE__);
    // A handle is recorded only after a cursor description has been sent through setPointer.
    // Coordinates alone therefore cannot be sent for a pointer whose shape the receiver has not
    // seen.
    if (!_handles.count(pointerID))
        throw InvalidParameterError(MODULE_POINTER, POINTER_ID, pointerID, "No handle attcahed to this pointer", kFile,
                                    "setPointerCoordinates", __LINE__);
    const auto entry = _pointers.find(pointerID);
    if (entry == _pointers.end())
        throw InvalidParameterError(MODULE_POINTER, POINTER_ID, pointerID, kFile, "setPointerCoordinates", __LINE__);
    Json::Value params(Json::objectValue);
    params[POINTER_NOTIF_POINTER_ID] = pointerID;
    // Works on a copy and commits it only after sending, so if sending throws, last keeps the old
    // values and the next call sends the same changes again. Example: with last x=10, y=5,
    // visible=true, a call with x=10, y=8, visible=true sends only pointerID and y=8. With no
    // change at all, the notification carries only pointerID.
    PointerCoordinatesParams next = entry->second.last;
    addChangedCoordinates(params, next, coordinates.x, coordinates.y, coordinates.visible);
    sendPointerNotification(params, nullptr, 0);
    entry->second.last = next;
}

void PointerModuleClient::setPointer(const PointerNotificationParams& params)
{
    if (params.pointerID.empty())
        throw ParameterNotConfiguredError(MODULE_POINTER, POINTER_ID, kFile, "setPointer", __LINE__);
    const auto entry = _pointers.find(params.pointerID);
    if (entry == _pointers.end())
        throw InvalidParameterError(MODULE_POINTER, POINTER_ID, params.pointerID, kFile, "setPointer", __LINE__);
    // The stored last values are updated through a reference into the map entry.
    setPointerInfo(entry->second.last, params);
}

void PointerModuleClient::addChangedCoordinates(Json::Value& params, PointerCoordinatesParams& last, std::int32_t x,
                                                std::int32_t y, bool visible)
{
    // Each field is written and recorded only when it differs, so the receiver keeps its previous
    // value for any field left out.
    if (x != last.x) {
        params[POINTER_NOTIF_X] = x;
        last.x = x;
    }
    if (y != last.y) {
        params[POINTER_NOTIF_Y] = y;
        last.y = y;
    }
    if (visible != last.visible) {
        params[POINTER_NOTIF_VISIBLE] = visible;
        last.visible = visible;
    }
}

void PointerModuleClient::setPointerInfo(PointerCoordinatesParams& last, const PointerNotificationParams& params)
{
    Json::Value body(Json::objectValue);
    body[POINTER_NOTIF_POINTER_ID] = params.pointerID;
    // Recorded as sent only once the update went out: a refused shape must not
    // make the receiver miss the position it carried.
    PointerCoordinatesParams next = last;
    addChangedCoordinates(body, next, params.x, params.y, params.visible);

    // A non-zero handle, or any visible pointer, whose handle has not been described before must
    // carry a cursor description. Example: handle 3, never sent, with containsCursorDescription
    // false throws before anything is sent. Handle 0 with visible false needs no description.
    if ((params.handle != 0 || params.visible) && !doesHandleExist(params.pointerID, params.handle) &&
        !params.containsCursorDescription)
        throw InvalidParameterError(MODULE_POINTER, POINTER_NOTIF_CONTAINS_CURSOR_DESCRIPTION, "false",
                                    "New handle must have cursor description", kFile, "setPointerInfo", __LINE__);

    // The handle goes into every notification from here on, whether or not it carries a
    // description.
    body[POINTER_NOTIF_HANDLE] = params.handle;
    // A notification without a description does not add the handle to _handles, so it does not
    // enable setPointerCoordinates.
    if (!params.containsCursorDescription) {
        sendPointerNotification(body, nullptr, 0);
        last = next;
        return;
    }

    // Summed wide: three 32-bit sizes must not wrap into a small buffer.
    const std::uint64_t total =
        std::uint64_t(params.sizeColorComponent) + params.sizeANDComponent + params.sizeXORComponent;
    // A description must bring at least one byte of image data.
    if (total == 0)
        throw InvalidParameterError(MODULE_POINTER, "Invalid Binary Data", "0", kFile, "setPointerInfo", __LINE__);
    // Example: sizes 0xFFFFFFFF, 1 and 0 sum to 4294967296, which is rejected here. Summed in 32
    // bits, they would wrap to 0.
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw InvalidParameterError(MODULE_POINTER, "Invalid Binary Data", std::to_string(total), kFile,
                                    "setPointerInfo", __LINE__);
    // Each component with a non-zero size needs a data pointer. A null pointer with size 0 is
    // accepted and is skipped when copying.
    if ((params.sizeColorComponent && !params.colorComponent) || (params.sizeANDComponent && !params.andComponent) ||
        (params.sizeXORComponent && !params.xorComponent))
        throw InvalidParameterError(MODULE_POINTER, "Invalid Binary Data", "null component", kFile, "setPointerInfo",
                                    __LINE__);
    body[POINTER_NOTIF_CONTAINS_CURSOR_DESCRIPTION] = true;
    body[POINTER_NOTIF_HOTSPOTX] = params.hotSpotX;
    body[POINTER_NOTIF_HOTSPOTY] = params.hotSpotY;
    body[POINTER_NOTIF_SIZE_AND_COMPONENT] = params.sizeANDComponent;
    body[POINTER_NOTIF_SIZE_COLOR_COMPONENT] = params.sizeColorComponent;
    body[POINTER_NOTIF_SIZE_XOR_COMPONENT] = params.sizeXORComponent;
    body[POINTER_NOTIF_SHOW_SHADOW] = params.showShadow;
    // Buffer of exactly total bytes, filled by createPointerBinary in the order colour, AND, XOR.
    std::vector<char> buffer(static_cast<size_t>(total));
    createPointerBinary(params, buffer.data());
    sendPointerNotification(body, buffer.data(), static_cast<unsigned>(total));
    last = next;
    // Recorded only after a successful send. A failed send leaves the handle undescribed, so the
    // next use of that handle must carry the description again.
    addHandle(params.pointerID, params.handle);
}

void PointerModuleClient::createPointerBinary(const PointerNotificationParams& params, char* destination)
{
    // Components are packed back to back with no padding: colour first, then AND, then XOR.
    // Example: sizes 16, 4 and 0 put colour at bytes 0 to 15 and AND at bytes 16 to 19. Zero-size
    // components are not copied, so their pointers may be null. destination must hold the sum of
    // the three sizes.
    if (params.sizeColorComponent)
        std::memcpy(destination, params.colorComponent, params.sizeColorComponent);
    destination += params.sizeColorComponent;
    if (params.sizeANDComponent)
        std::memcpy(destination, params.andComponent, params.sizeANDComponent);
    destination += params.sizeANDComponent;
    if (params.sizeXORComponent)
        std::memcpy(destination, params.xorComponent, params.sizeXORComponent);
}

void PointerModuleClient::sendPointerNotification(const Json::Value& params, char* binary, unsigned length)
{
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(POINTER_NOTIFICATION_METHOD);
    notification.setParams(params);
    try {
        // The binary block is attached only when both a buffer and a non-zero length are given.
        if (binary && length)
            _protocol->sendResponseMessage(notification, binary, length);
        else
            _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[PointerModuleClient: sendPointerNotification] %s",
               e.getErrorMessage().c_str());
        // Protocol errors are logged, then surface to the caller as JsonError.
        throw JsonError(MODULE_POINTER, e.getMessageText(), kFile, "sendPointerNotification", __LINE__);
    }
}

bool PointerModuleClient::doesHandleExist(const std::string& pointerID, const unsigned& handle)
{
    // Uses find rather than operator[], so a lookup never creates an empty handle set. Such a set
    // would make the _handles.count check in setPointerCoordinates pass.
    const auto handles = _handles.find(pointerID);
    return handles != _handles.end() && handles->second.count(handle) != 0;
}

void PointerModuleClient::addHandle(const std::string& pointerID, const unsigned& handle)
{
    // operator[] creates the set on first use; inserting the same handle twice leaves one copy.
    _handles[pointerID].insert(handle);
}

// --- what the engine hands in

void PointerModuleClient::handleMessage(JsonMessage& message)
{
    // Messages without binary data take the same path; this module never reads the binary
    // arguments.
    handleMessage(message, nullptr, 0);
}

void PointerModuleClient::handleMessage(JsonMessage& message, char*, unsigned)
{
    if (message.getMessageType() != JSONRPC_NOTIFICATION) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[PointerModuleClient: handleMessage]: Invalid MessageType Received");
        return;
    }
    handleNotification(message);
}

void PointerModuleClient::handleNotification(const JsonMessage& message)
{
    try {
        // Only the pointer removed notification is acted on; other methods are ignored without a
        // log. A Json::LogicError raised while reading the message is logged and not passed on.
        if (message.getMethod() == POINTER_REMOVED_NOTIF_METHOD)
            handlePointerRemovedNotification(message);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[PointerModuleClient: handleNotification]: error in notification parsing = %s", e.what());
    }
}

void PointerModuleClient::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    try {
        // Dispatches by the method of the original request; replies to other methods are ignored.
        if (method == POINTER_START_POINTER_METHOD)
            handleStartPointerReply(reply, context);
        else if (method == POINTER_STOP_POINTER_METHOD)
            handleStopPointerReply(reply, context);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[PointerModuleClient: handleResponse]: error in response parsing = %s",
               e.what());
    }
}

void PointerModuleClient::parseErrorReply(const JsonMessage& reply, ReplyMessage& record)
{
    // Qualified so that it calls the namespace function. Unqualified, the name would find this
    // member and call itself.
    unifiedprotocol::parseErrorReply(reply, record);
}

void PointerModuleClient::addPointer(const std::string& pointerID, PointerTargetType targetType,
                                     const std::string& targetID)
{
    // An ID that is already present keeps its entry, including its last sent coordinates, rather
    // than being reset.
    if (_pointers.count(pointerID))
        return;
    PointerEntry entry;
    entry.targetType = targetType;
    entry.targetID = targetID;
    entry.last.pointerID = pointerID;
    _pointers[pointerID] = entry;
}

void PointerModuleClient::handleStartPointerReply(const JsonMessage& reply, void* context)
{
    StartPointerReplyParams record;
    const JsonRpcID id = reply.getRequestId();
    // An error reply only fills the record's error fields; no pointer is added.
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
    } else {
        const Json::Value result = reply.getResult();
        // find returns null when the key is absent, so a missing ID can be told apart from a
        // present one. A non-object result counts as missing.
        const Json::Value* pointerID =
            result.isObject() ? result.find(POINTER_ID.data(), POINTER_ID.data() + POINTER_ID.size()) : nullptr;
        if (!pointerID || !pointerID->isString()) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[PointerModuleClient: handleStartPointerReply]: Invalid startPointer response");
            // A malformed success reply drops the pending entry and returns without raising
            // startPointerReplyEvent.
            _pendingStarts.erase(id);
            return;
        }
        record.pointerID = pointerID->asString();
        StartPointerParams target;
        const auto pending = _pendingStarts.find(id);
        // With no pending entry, the pointer is added with the defaults of StartPointerParams.
        if (pending != _pendingStarts.end())
            target = pending->second;
        addPointer(record.pointerID, target.targetType, target.targetID);
        if (target.targetType == SHARED_SOURCE_ID)
            storePointerInCompositorModuleClient(target.targetID, record.pointerID);
    }
    // Bookkeeping finishes before the listener check, so the maps stay consistent even when the
    // missing-listener error is thrown.
    _pendingStarts.erase(id);
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_POINTER, kFile, "handleStartPointerReply", __LINE__);
    getEventListener()->startPointerReplyEvent(record, context);
}

void PointerModuleClient::handleStopPointerReply(const JsonMessage& reply, void* context)
{
    ReplyMessage record;
    const JsonRpcID id = reply.getRequestId();
    if (reply.getMessageType() == JSONRPC_ERROR) {
        parseErrorReply(reply, record);
    } else {
        const Json::Value result = reply.getResult();
        std::string text;
        if (result.isString())
            text = result.asString();
        else
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[PointerModuleClient: handleStopPointerReply]: Invalid stopPointer response");
        // Only the exact string "OK" counts as success; any other string, or a non-string result,
        // marks the reply as an error. Example: a result of "ok" sets error and keeps the pointer.
        if (text == "OK") {
            const auto pending = _pendingStops.find(id);
            // An empty stored ID is skipped rather than looked up.
            if (pending != _pendingStops.end() && !pending->second.empty())
                deletePointerIDFromSender(pending->second);
        } else {
            record.error = true;
        }
    }
    // Erased for both success and error replies, so stop requests do not stay pending.
    _pendingStops.erase(id);
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_POINTER, kFile, "handleStopPointerReply", __LINE__);
    getEventListener()->stopPointerReplyEvent(record, context);
}

void PointerModuleClient::handlePointerRemovedNotification(const JsonMessage& message)
{
    PointerRemovedNotificationParams record;
    const Json::Value params = message.getParams();
    std::string errors;
    // Problems reported by jsonFillString collect in errors. They are only logged; removal and the
    // event still go ahead.
    JsonMessage::jsonFillString(params, POINTER_ID, record.pointerID, errors);
    JsonMessage::jsonFillString(params, POINTER_REMOVED_NOTIF_SHARED_SOURCE_ID, record.sharedSourceID, errors);
    JsonMessage::jsonFillString(params, POINTER_REMOVED_NOTIF_REASON, record.reason, errors);
    if (!errors.empty())
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[PointerModule: handlePointerNotification]: inavlid parameter received : %s", errors.c_str());
    deletePointerIDFromSender(record.pointerID);
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_POINTER, kFile, "handlePointerRemovedNotification", __LINE__);
    getEventListener()->pointerRemovedNotificationEvent(record);
}

void PointerModuleClient::deletePointerIDFromSender(const std::string& pointerID)
{
    const auto entry = _pointers.find(pointerID);
    // Unknown IDs are ignored, so a removal notification for a pointer that was already stopped
    // does nothing here.
    if (entry == _pointers.end())
        return;
    // Only shared-source pointers were registered with the compositor client, so only they are
    // unregistered there. If no compositor client is present, this step is skipped.
    if (entry->second.targetType == SHARED_SOURCE_ID) {
        if (CompositorModuleClient* compositor = getCompositorModuleClient())
            compositor->deletePointerOfSharedSource(pointerID);
    }
    _pointers.erase(entry);
}

void PointerModuleClient::storePointerInCompositorModuleClient(const std::string& sharedSourceID,
                                                               const std::string& pointerID)
{
    if (CompositorModuleClient* compositor = getCompositorModuleClient())
        compositor->addPointerToSharedSource(sharedSourceID, pointerID);
}

CompositorModuleClient* PointerModuleClient::getCompositorModuleClient()
{
    // The compositor module is optional. The result is null when there is no protocol, no such
    // module, or a module of another class. startPointer turns null into an error; the other
    // callers skip the compositor step.
    auto* compositor = _protocol
        ? dynamic_cast<CompositorModuleClient*>(_protocol->getOptionalModule(MODULE_COMPOSITOR, ROLE_CLIENT))
        : nullptr;
    if (!compositor)
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::getCompositorModule]: dynamic cast unsuccessfull");
    return compositor;
}

} // namespace unifiedprotocol
