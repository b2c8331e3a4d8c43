/*
 * Serves the pointer module on the receiving side: it turns start and stop requests into request
 * objects for the listener, and merges pointer notifications with the state stored for each
 * pointer before passing them on. A request object answers through sendReply or sendError. Those
 * call back into startPointerReply, stopPointerReply or sendErrorMessage, which send the JSON-RPC
 * answer and then add or drop the pointer's entry in _pointers. Notifications for pointer IDs
 * without an entry are dropped, so updates only flow between a granted start and its stop.
 * Shared-source pointers are also registered with, and removed from, the compositor receiver
 * module found through the protocol.
 */
#include "unifiedprotocol/pointer/PointerModuleServer.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/compositor/CompositorModuleServer.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

#include <json/value.h>

namespace unifiedprotocol
{

namespace
{
// Source name passed to each error thrown in this file, alongside the function name and line.
const char* const kFile = "pointermoduleserver";
// Thrown when a request object is answered a second time; the object marks itself answered by
// clearing its id.
const char* const kAlreadyAnswered = "Reply/error already sent for this request";
// Thrown when a request object's link to this module yields null as it tries to answer.
const char* const kModuleGone = "Answer after the module was removed";

// Returns a pointer into object, or null when the key is missing, so presence and type can be
// checked before any conversion.
const Json::Value* member(const Json::Value& object, const std::string& key)
{
    return object.find(key.data(), key.data() + key.size());
}
} // namespace

// _anchor holds this module's own address; each request object gets a ModuleLink built from it,
// and a null result from that link makes the object throw kModuleGone instead of answering.
PointerModuleServer::PointerModuleServer(Platform* platform, Protocol* protocol)
    : Module(platform, protocol), _anchor(std::make_shared<PointerModuleServer*>(this))
{
}

PointerModuleServer::~PointerModuleServer()
{
    // Released first, ahead of the listener call, so no new link can be built from it during
    // teardown.
    _anchor.reset();
    // Without a listener there is no one to notify, and destruction goes on.
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "~PointerModuleServer:: EventListener not configured");
        return;
    }
    // Listener exceptions are logged and swallowed so that none leave the destructor.
    try {
        _eventListener->moduleRemovedEvent();
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in PointerModuleServer deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in PointerModuleServer deletion");
    }
}

// Responses are ignored: this role sends only results, errors and notifications, never requests of
// its own.
void PointerModuleServer::handleResponse(std::string, JsonMessage&, void*)
{
}

void PointerModuleServer::handleMessage(JsonMessage& message)
{
    // Text-only messages go through the binary overload with no attachment.
    handleMessage(message, nullptr, 0);
}

void PointerModuleServer::handleMessage(JsonMessage& message, char* binary, unsigned length)
{
    // Only requests and notifications are handled; results and errors are only logged.
    if (message.getMessageType() == JSONRPC_REQUEST)
        handleRequest(message);
    else if (message.getMessageType() == JSONRPC_NOTIFICATION)
        handleNotification(message, binary, length);
    else
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[PointerModuleServer: handleMessage]: Invalid MessageType Received");
}

// Sends a JSON-RPC error for id; an engine refusal is logged and rethrown as JsonError, so callers
// handle one error type.
void PointerModuleServer::sendErrorMessage(const ErrorCodes& code, const std::string& text, const JsonRpcID& id)
{
    try {
        _protocol->sendErrorPacket(code, text, id);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[PointerModuleServer: sendErrorMessage] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_POINTER, e.getMessageText(), kFile, "sendErrorMessage", __LINE__);
    }
}

void PointerModuleServer::handleRequest(const JsonMessage& message)
{
    // Only the two pointer methods are answered; any other request method gets no reply at all.
    try {
        if (message.getMethod() == POINTER_START_POINTER_METHOD)
            handleStartPointerRequest(message);
        else if (message.getMethod() == POINTER_STOP_POINTER_METHOD)
            handleStopPointerRequest(message);
    } catch (const Json::LogicError& e) {
        // JSON type errors raised while parsing become an invalid-parameter reply carrying the
        // parser's text; other exceptions, such as ListenerNotConfiguredError, reach the caller.
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[PointerModuleServer: handleRequest]: %s", e.what());
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER) + e.what(),
                         message.getRequestId());
    }
}

void PointerModuleServer::handleStartPointerRequest(const JsonMessage& message)
{
    // Checks run in order (targetType is a string, targetID has a valid type, a shared-source
    // target has an ID, a listener is set), and the first failure answers with an error and stops.
    const Json::Value params = message.getParams();
    const JsonRpcID id = message.getRequestId();
    const std::string invalid = errorCodesToString(ERROR_INVALID_PARAMETER);
    const Json::Value* type = member(params, START_POINTER_TARGETTYPE);
    if (!type || !type->isString()) {
        sendErrorMessage(ERROR_INVALID_PARAMETER, invalid, id);
        return;
    }
    StartPointerParams start;
    // Unknown targetType texts become FULL, so only the JSON type of the field is checked here.
    start.targetType = stringToTargetType(type->asString());
    std::string errors;
    // Any text the fill appends to errors is passed on in the error reply.
    JsonMessage::jsonFillString(params, START_POINTER_TARGETID, start.targetID, errors);
    if (!errors.empty()) {
        sendErrorMessage(ERROR_INVALID_PARAMETER, invalid + "invalid type of targetID " + errors, id);
        return;
    }
    // A shared-source pointer needs the source it is shown on; for example, targetType
    // "sharedSourceID" with no targetID is refused.
    if (start.targetType == SHARED_SOURCE_ID && start.targetID.empty()) {
        sendErrorMessage(ERROR_INVALID_PARAMETER, invalid, id);
        return;
    }
    // Without a listener the peer gets an error first, then the caller gets an exception.
    if (!getEventListener()) {
        sendErrorMessage(ERROR_MODULE_LISTENER_NOT_CONFIGURED, errorCodesToString(ERROR_MODULE_LISTENER_NOT_CONFIGURED),
                         id);
        throw ListenerNotConfiguredError(MODULE_POINTER, kFile, "handleStartPointerRequest", __LINE__);
    }
    // The request object carries the id and a link to this module; the listener shares ownership
    // and may answer after this call returns.
    getEventListener()->startPointerRequestEvent(
        std::make_shared<IncomingStartPointer>(start, ModuleLink<PointerModuleServer>(_anchor), id));
}

void PointerModuleServer::handleStopPointerRequest(const JsonMessage& message)
{
    const Json::Value params = message.getParams();
    const JsonRpcID id = message.getRequestId();
    // pointerID must be a string; whether it was granted is not checked, and stopPointerReply
    // tolerates unknown IDs.
    const Json::Value* pointerID = member(params, POINTER_ID);
    if (!pointerID || !pointerID->isString()) {
        sendErrorMessage(ERROR_INVALID_PARAMETER, errorCodesToString(ERROR_INVALID_PARAMETER), id);
        return;
    }
    if (!getEventListener()) {
        sendErrorMessage(ERROR_MODULE_LISTENER_NOT_CONFIGURED, errorCodesToString(ERROR_MODULE_LISTENER_NOT_CONFIGURED),
                         id);
        throw ListenerNotConfiguredError(MODULE_POINTER, kFile, "handleStopPointerRequest", __LINE__);
    }
    getEventListener()->stopPointerRequestEvent(
        std::make_shared<IncomingStopPointer>(pointerID->asString(), ModuleLink<PointerModuleServer>(_anchor), id));
}

void PointerModuleServer::startPointerReply(IncomingStartPointer* request, std::string& pointerID)
{
    // Reached through IncomingStartPointer::sendReply; a null request does nothing, and an empty
    // pointerID throws before anything is sent.
    if (!request)
        return;
    if (pointerID.empty())
        throw ParameterNotConfiguredError(MODULE_POINTER, POINTER_ID, kFile, "startPointerReply", __LINE__);
    // The result is sent before local state changes, so a refused send leaves no entry and no
    // compositor link.
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setRequestId(request->id);
    Json::Value result(Json::objectValue);
    result[POINTER_ID] = pointerID;
    reply.setResult(result);
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[PointerModuleServer: startPointerReply] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_POINTER, e.getMessageText(), kFile, "startPointerReply", __LINE__);
    }
    // A pointerID already granted keeps its first target and last state; for example, granting
    // "p1" for source "s1" records {SHARED_SOURCE_ID, "s1"} with a last state of x=0, y=0,
    // visible.
    if (!_pointers.count(pointerID)) {
        PointerEntry entry;
        entry.targetType = request->targetType;
        entry.targetID = request->targetID;
        entry.last.pointerID = pointerID;
        _pointers[pointerID] = entry;
    }
    // Shared-source pointers are linked to the compositor receiver, also for a repeated pointerID;
    // without a compositor module this step is skipped.
    if (request->targetType == SHARED_SOURCE_ID)
        storePointerInCompositorModuleServer(request->targetID, pointerID);
}

void PointerModuleServer::stopPointerReply(IncomingStopPointer* request)
{
    if (!request)
        return;
    // Replies with the string "OK", then forgets the pointer and its compositor link; an empty or
    // unknown pointerID only gets the reply.
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setRequestId(request->id);
    reply.setResult(Json::Value("OK"));
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[PointerModuleServer: stopPointerReply] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_POINTER, e.getMessageText(), kFile, "stopPointerReply", __LINE__);
    }
    if (!request->pointerID.empty())
        deletePointerIDFromReceiver(request->pointerID);
}

void PointerModuleServer::handleNotification(const JsonMessage& message, char* binary, const unsigned& length)
{
    try {
        // Only pointer notifications are handled; parse errors are only logged, since a
        // notification has no id to answer.
        if (message.getMethod() == POINTER_NOTIFICATION_METHOD)
            handlePointerNotification(message, binary, length);
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[PointerModuleServer: handleNotification]: error in notification parsing = %s", e.what());
    }
}

void PointerModuleServer::handlePointerNotification(const JsonMessage& message, char* binary, const unsigned& length)
{
    const Json::Value params = message.getParams();
    // The presence of a handle key alone, whatever its value, marks a shape description; otherwise
    // the notification is a position update.
    if (member(params, POINTER_NOTIF_HANDLE))
        incomingPointerDescription(params, binary, length);
    else
        incomingPointerCoordinates(params);
}

void PointerModuleServer::incomingPointerCoordinates(Json::Value params)
{
    // Only a string pointerID of a granted pointer is accepted; anything else is dropped with a
    // warning.
    const Json::Value* pointerID = member(params, POINTER_NOTIF_POINTER_ID);
    if (!pointerID || !pointerID->isString()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[PointerModuleServer: incomingPointerCoordinates]: Invalid pointerID");
        return;
    }
    const auto entry = _pointers.find(pointerID->asString());
    if (entry == _pointers.end()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[PointerModuleServer: incomingPointerCoordinates]: pointerID not Foundin local end");
        return;
    }
    // Starting from the stored last state fills in fields the update leaves out; for example, last
    // x=10, y=20, visible, with update {x:15}, gives x=15, y=20, visible.
    PointerCoordinatesParams record = entry->second.last;
    std::string errors;
    JsonMessage::jsonFillInt(params, POINTER_NOTIF_X, record.x, errors);
    JsonMessage::jsonFillInt(params, POINTER_NOTIF_Y, record.y, errors);
    JsonMessage::jsonFillBool(params, POINTER_NOTIF_VISIBLE, record.visible, errors);
    // Wrong-typed fields are only logged, and the event is still sent.
    if (!errors.empty())
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[PointerModuleServer: incomingPointerCoordinates]: invalid parameter receieved: %s", errors.c_str());
    // A missing listener throws after parsing, and the stored state is left as it was.
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_POINTER, kFile, "incomingPointerCoordinates", __LINE__);
    getEventListener()->pointerCoordinatesEvent(record);
    // The listener may have removed the pointer meanwhile.
    const auto still = _pointers.find(record.pointerID);
    // The merged record becomes the new last state, so later partial updates build on it.
    if (still != _pointers.end())
        still->second.last = record;
}

void PointerModuleServer::incomingPointerDescription(Json::Value params, char* binary, const unsigned& length)
{
    const Json::Value* pointerID = member(params, POINTER_NOTIF_POINTER_ID);
    // Unlike coordinate updates, the id may also be a number or a boolean, converted with
    // asString, so 7 looks up "7".
    if (!pointerID || pointerID->isNull() ||
        !(pointerID->isString() || pointerID->isNumeric() || pointerID->isBool())) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[PointerModuleServer: incomingPointerDescription]: Invalid pointerID");
        return;
    }
    const auto entry = _pointers.find(pointerID->asString());
    if (entry == _pointers.end()) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[PointerModuleServer: incomingPointerDescription]: pointerID not found in local end");
        return;
    }
    // Only x, y and visible are seeded from the last state; shape fields start from their defaults
    // in every description.
    PointerNotificationParams record;
    record.pointerID = entry->first;
    record.x = entry->second.last.x;
    record.y = entry->second.last.y;
    record.visible = entry->second.last.visible;
    std::string errors;
    JsonMessage::jsonFillBool(params, POINTER_NOTIF_CONTAINS_CURSOR_DESCRIPTION, record.containsCursorDescription,
                              errors);
    JsonMessage::jsonFillBool(params, POINTER_NOTIF_VISIBLE, record.visible, errors);
    JsonMessage::jsonFillUint(params, POINTER_NOTIF_HANDLE, record.handle, errors);
    JsonMessage::jsonFillInt(params, POINTER_NOTIF_X, record.x, errors);
    JsonMessage::jsonFillInt(params, POINTER_NOTIF_Y, record.y, errors);
    JsonMessage::jsonFillInt(params, POINTER_NOTIF_HOTSPOTX, record.hotSpotX, errors);
    JsonMessage::jsonFillInt(params, POINTER_NOTIF_HOTSPOTY, record.hotSpotY, errors);
    JsonMessage::jsonFillUint(params, POINTER_NOTIF_SIZE_AND_COMPONENT, record.sizeANDComponent, errors);
    JsonMessage::jsonFillUint(params, POINTER_NOTIF_SIZE_COLOR_COMPONENT, record.sizeColorComponent, errors);
    JsonMessage::jsonFillUint(params, POINTER_NOTIF_SIZE_XOR_COMPONENT, record.sizeXORComponent, errors);
    JsonMessage::jsonFillBool(params, POINTER_NOTIF_SHOW_SHADOW, record.showShadow, errors);
    if (!errors.empty())
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[PointerModuleServer: incomingPointerDescription]: invalid parameters received = %s", errors.c_str());
    // A description whose attached bytes do not match its sizes is dropped whole, with no event
    // and no state update.
    if (record.containsCursorDescription && !extractPointerBinary(record, binary, length)) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[PointerModuleServer: incomingPointerDescription]: wrong binary received");
        return;
    }
    if (!getEventListener())
        throw ListenerNotConfiguredError(MODULE_POINTER, kFile, "incomingPointerDescription", __LINE__);
    getEventListener()->pointerNotificationEvent(record);
    // Only position and visibility are kept afterwards; the cursor shape is not stored.
    const auto still = _pointers.find(record.pointerID);
    if (still != _pointers.end()) {
        still->second.last.x = record.x;
        still->second.last.y = record.y;
        still->second.last.visible = record.visible;
    }
}

bool PointerModuleServer::extractPointerBinary(PointerNotificationParams& params, char* binary, const unsigned& length)
{
    // No attachment counts as success and leaves the three component pointers null, even when the
    // description claims to contain one.
    if (length == 0 || !binary) {
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[PointerModuleServer: extractPointerBinary]: binary length is zero");
        return true;
    }
    // Summed wide, so sizes that wrap a 32-bit sum cannot match a short attachment.
    const std::uint64_t total =
        std::uint64_t(params.sizeColorComponent) + params.sizeANDComponent + params.sizeXORComponent;
    // For example, color 1024, AND 128 and XOR 64 need exactly 1216 bytes.
    if (total != length) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[PointerModuleServer: extractPointerBinary]: size of actual binary is incorrect");
        return false;
    }
    // The frame holds color, then AND, then XOR; in the example, AND starts at offset 1024 and XOR
    // at 1152, and all three alias the caller's buffer.
    params.colorComponent = binary;
    params.andComponent = binary + params.sizeColorComponent;
    params.xorComponent = binary + params.sizeColorComponent + params.sizeANDComponent;
    return true;
}

// Always returns true; a refused send throws JsonError from the helper instead.
bool PointerModuleServer::pointerRemovedNotification(const PointerRemovedNotificationParams& params)
{
    Json::Value body(Json::objectValue);
    body[POINTER_ID] = params.pointerID;
    body[POINTER_REMOVED_NOTIF_SHARED_SOURCE_ID] = params.sharedSourceID;
    body[POINTER_REMOVED_NOTIF_REASON] = params.reason;
    sendPointerRemovedNotification(body, nullptr, 0);
    return true;
}

void PointerModuleServer::sendPointerRemovedNotification(const Json::Value& params, char* binary, unsigned length)
{
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(POINTER_REMOVED_NOTIF_METHOD);
    notification.setParams(params);
    try {
        // An attachment is passed on only when both the pointer and the length are set.
        if (binary && length)
            _protocol->sendResponseMessage(notification, binary, length);
        else
            _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[PointerModuleServer: sendPointerRemovedNotification] %s",
               e.getErrorMessage().c_str());
        throw JsonError(MODULE_POINTER, e.getMessageText(), kFile, "sendPointerRemovedNotification", __LINE__);
    }
}

void PointerModuleServer::deletePointerIDFromReceiver(const std::string& pointerID)
{
    // Unknown IDs do nothing; the entry is erased even when no compositor module is found.
    const auto entry = _pointers.find(pointerID);
    if (entry == _pointers.end())
        return;
    if (entry->second.targetType == SHARED_SOURCE_ID) {
        if (CompositorModuleServer* compositor = getCompositorModuleServer())
            compositor->deletePointerOfSharedSource(pointerID);
    }
    _pointers.erase(entry);
}

void PointerModuleServer::storePointerInCompositorModuleServer(const std::string& sharedSourceID,
                                                               const std::string& pointerID)
{
    if (CompositorModuleServer* compositor = getCompositorModuleServer())
        compositor->addPointerToSharedSource(sharedSourceID, pointerID);
}

CompositorModuleServer* PointerModuleServer::getCompositorModuleServer()
{
    // Null when there is no protocol, no compositor module in the server role, or a module of
    // another type; callers then skip the compositor step.
    auto* compositor = _protocol
        ? dynamic_cast<CompositorModuleServer*>(_protocol->getOptionalModule(MODULE_COMPOSITOR, ROLE_SERVER))
        : nullptr;
    if (!compositor)
        UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[PointerModuleServer::getCompositorModule]: dynamic cast unsuccessfull");
    return compositor;
}

// --- request objects

PointerModuleServer::IncomingStartPointer::IncomingStartPointer(const StartPointerParams& params,
                                                                const ModuleLink<PointerModuleServer>& module,
                                                                const JsonRpcID& requestId)
    : targetType(params.targetType), targetID(params.targetID), id(requestId), _module(module)
{
}

void PointerModuleServer::IncomingStartPointer::sendReply(std::string& pointerID)
{
    // The answered check comes before the module check, so a second answer reports "already
    // answered" even after the module is gone.
    if (id.isNull())
        throw InvalidOperationError(MODULE_POINTER, kAlreadyAnswered, kFile, "sendReply", __LINE__);
    PointerModuleServer* module = _module.get();
    if (!module)
        throw InvalidOperationError(MODULE_POINTER, kModuleGone, kFile, "sendReply", __LINE__);
    // id is cleared only after a successful send, so a throwing reply leaves the request open for
    // sendError or another try.
    module->startPointerReply(this, pointerID);
    id = JsonRpcID();
}

void PointerModuleServer::IncomingStartPointer::sendError(const ErrorCodes& code)
{
    if (id.isNull())
        throw InvalidOperationError(MODULE_POINTER, kAlreadyAnswered, kFile, "sendError", __LINE__);
    PointerModuleServer* module = _module.get();
    if (!module)
        throw InvalidOperationError(MODULE_POINTER, kModuleGone, kFile, "sendError", __LINE__);
    // Same once-only rule as sendReply; the text sent is the standard text for code.
    module->sendErrorMessage(code, errorCodesToString(code), id);
    id = JsonRpcID();
}

PointerModuleServer::IncomingStopPointer::IncomingStopPointer(const std::string& stopped,
                                                              const ModuleLink<PointerModuleServer>& module,
                                                              const JsonRpcID& requestId)
    : pointerID(stopped), id(requestId), _module(module)
{
}

void PointerModuleServer::IncomingStopPointer::sendReply()
{
    if (id.isNull())
        throw InvalidOperationError(MODULE_POINTER, kAlreadyAnswered, kFile, "sendReply", __LINE__);
    PointerModuleServer* module = _module.get();
    if (!module)
        throw InvalidOperationError(MODULE_POINTER, kModuleGone, kFile, "sendReply", __LINE__);
    // Forgets the pointer through stopPointerReply before the request is marked answered.
    module->stopPointerReply(this);
    id = JsonRpcID();
}

void PointerModuleServer::IncomingStopPointer::sendError(const ErrorCodes& code)
{
    if (id.isNull())
        throw InvalidOperationError(MODULE_POINTER, kAlreadyAnswered, kFile, "sendError", __LINE__);
    PointerModuleServer* module = _module.get();
    if (!module)
        throw InvalidOperationError(MODULE_POINTER, kModuleGone, kFile, "sendError", __LINE__);
    module->sendErrorMessage(code, errorCodesToString(code), id);
    id = JsonRpcID();
}

} // namespace unifiedprotocol
