/*
 * Runs the authentication exchange as JSON-RPC calls in either role: a negotiate step, a perform
 * step, a verify step, and a failure notification. As a client it builds each request from a
 * parameter struct, checks the required fields for the box type, and sends the request with this
 * module as the reply handler. Replies return through handleResponse, which parses them into reply
 * structs for the event listener. As a server, handleMessage sends incoming requests to handlers
 * that wrap the parsed params and request id in Incoming request objects for the listener, and the
 * listener answers through the sendAuthReply overloads. _boxType is fixed by negotiation on either
 * side and chooses the fields of the perform and verify steps, so negotiation must come first.
 */
#include "unifiedprotocol/auth/AuthenticationModule.h"

#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/InvalidParameterError.h"
#include "common/unifiedprotocol/JsonError.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/ListenerNotConfiguredError.h"
#include "common/unifiedprotocol/ParameterNotConfiguredError.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/core/Protocol.h"
#include "unifiedprotocol/core/ProtocolLog.h"

#include <json/value.h>

namespace unifiedprotocol
{

namespace
{

const char* const kFile = "authenticationmodule";
const char* const DONE = "DONE";
// authenticationNegotiate accepts from 1 up to this many offered box types. An empty list throws,
// and so does a list of five.
const size_t MAX_BOX_TYPES = 4;

// A text field counts only when present, not null and a string. Looking a
// member up in a value that is not an object raises Json::LogicError, which
// the message handlers turn into the failure path.
void takeString(const Json::Value& object, const std::string& key, std::string& out)
{
    // A missing key, or a value that is not a string, leaves out unchanged, so an absent field
    // reads as whatever the caller put in out beforehand.
    if (object.isNull() || !object.isMember(key))
        return;
    const Json::Value& value = object[key];
    if (value.isString())
        out = value.asString();
}

// DCAP and DCA carry the challenge, certificate and signature fields. PA is handled by its own
// branches.
bool needsChallengeFields(AuthenticationType type)
{
    return type == AUTH_TYPE_DCAP || type == AUTH_TYPE_DCA;
}

// These box types exchange an auth-verify string. NULL sends only the type field, and the builders
// reject the remaining types.
bool hasVerifyField(AuthenticationType type)
{
    return type == AUTH_TYPE_DCAP || type == AUTH_TYPE_DCA || type == AUTH_TYPE_PA;
}

} // namespace

const std::string AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD = "authentication.authenticationNegotiation";
const std::string AuthenticationModule::AUTH_NEGOTITAION_BOX_TYPES = "boxTypes";
const std::string AuthenticationModule::AUTH_NEGOTITAION_BOX_TYPE = "boxType";
const std::string AuthenticationModule::AUTH_NEGOTITAION_SERVER_CHALLENGE = "serverChallenge";
// The negotiate and perform steps both use the key messageAuth.
const std::string AuthenticationModule::AUTH_NEGOTITAION_MESSAGE_AUTH = "messageAuth";
const std::string AuthenticationModule::AUTH_NEGOTITAION_PIN_TYPE = "pinType";
const std::string AuthenticationModule::AUTH_NEGOTITAION_PIN_LENGTH = "pinLength";
const std::string AuthenticationModule::AUTHENTICATION_PERFORM_METHOD = "authentication.authenticationPerform";
const std::string AuthenticationModule::AUTH_PERFORM_CLIENT_SIGNATURE = "clientSignature";
const std::string AuthenticationModule::AUTH_PERFORM_CLIENT_CERTIFICATE = "clientCertificate";
const std::string AuthenticationModule::AUTH_PERFORM_CLIENT_CHALLENGE = "clientChallenge";
const std::string AuthenticationModule::AUTH_PERFORM_MESSAGE_AUTH = "messageAuth";
const std::string AuthenticationModule::AUTH_PERFORM_SERVER_SIGNATURE = "serverSignature";
const std::string AuthenticationModule::AUTH_PERFORM_SERVER_CERTIFICATE = "serverCertificate";
const std::string AuthenticationModule::AUTHENTICATION_VERIFY_METHOD = "authentication.authenticationVerify";
const std::string AuthenticationModule::AUTH_VERIFY_TYPE = "type";
const std::string AuthenticationModule::AUTH_VERIFY_SERVER_AUTH_VERIFY = "serverAuthVerify";
const std::string AuthenticationModule::AUTH_VERIFY_CLIENT_AUTH_VERIFY = "clientAuthVerify";
const std::string AuthenticationModule::AUTHENTICATION_FAILED_NOTIFICATION =
    "authentication.authenticationFailedNotification";
const std::string AuthenticationModule::AUTH_FAILED_NOTIF_CODE = "code";
const std::string AuthenticationModule::AUTH_FAILED_NOTIF_MESSAGE = "message";

AuthenticationModule::AuthenticationModule(Platform* platform, Protocol* protocol) : Module(platform, protocol)
{
}

// The listener call is wrapped because an exception must not escape a destructor. Any throw is
// only logged.
AuthenticationModule::~AuthenticationModule()
{
    try {
        if (_eventListener)
            _eventListener->moduleRemovedEvent();
        else
            UP_LOG(_platform, PLATFORM_LOG_ERROR, "~AuthenticationModule:: EventListener not configured");
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in AuthenticationModule deletion: %s", e.what());
    } catch (...) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "Error received in AuthenticationModule deletion");
    }
}

// --- tables ---

AuthenticationType AuthenticationModule::stringToAuthenticationType(std::string text)
{
    // The match is exact and case-sensitive. Any other text, including "null" and "DCAP", maps to
    // AUTH_TYPE_NULL.
    if (text == "invalid")
        return AUTH_TYPE_INVALID;
    if (text == "dcap")
        return AUTH_TYPE_DCAP;
    if (text == "dca")
        return AUTH_TYPE_DCA;
    if (text == "pa")
        return AUTH_TYPE_PA;
    return AUTH_TYPE_NULL;
}

std::string AuthenticationModule::authenticationTypeToString(AuthenticationType type)
{
    // This is the inverse of stringToAuthenticationType for the enum's values. The empty string
    // comes back only for a value outside the switch.
    switch (type) {
    case AUTH_TYPE_INVALID:
        return "invalid";
    case AUTH_TYPE_DCAP:
        return "dcap";
    case AUTH_TYPE_DCA:
        return "dca";
    case AUTH_TYPE_PA:
        return "pa";
    case AUTH_TYPE_NULL:
        return "null";
    }
    return std::string();
}

PincodeType AuthenticationModule::stringToPinCodeType(const std::string& text)
{
    // Unknown text falls back to PINCODE_NUMERIC, so "numeric" and a misspelling such as
    // "alphanumerc" both give numeric.
    if (text == "none")
        return PINCODE_NONE;
    if (text == "alphanumeric")
        return PINCODE_ALPHANUMERIC;
    return PINCODE_NUMERIC;
}

std::string AuthenticationModule::PinCodeTypeToString(const PincodeType& type)
{
    switch (type) {
    case PINCODE_NONE:
        return "none";
    case PINCODE_NUMERIC:
        return "numeric";
    case PINCODE_ALPHANUMERIC:
        return "alphanumeric";
    }
    return std::string();
}

// --- listener ---

void AuthenticationModule::setEventListener(AuthenticationModuleEventListener* listener)
{
    // The pointer is stored as given and may be null. With null, the request builders and
    // sendAuthReply throw through validateEventListener, while the message handlers only send a
    // failure notification to the peer.
    _eventListener = listener;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[AuthenticationModule::setEventListener]: AuthenticationModule EventListener has set");
}

AuthenticationModule::AuthenticationModuleEventListener* AuthenticationModule::getEventListener()
{
    return _eventListener;
}

void AuthenticationModule::validateEventListener()
{
    if (!_eventListener)
        throw ListenerNotConfiguredError(MODULE_AUTHENTICATION, kFile, "validateEventListener", __LINE__);
}

// --- client role: requests ---

void AuthenticationModule::sendRequest(const std::string& method, const Json::Value& params, void* context,
                                       const char* function)
{
    JsonMessage request;
    request.setMessageType(JSONRPC_REQUEST);
    request.setMethod(method);
    request.setParams(params);
    try {
        // The module is registered as the reply handler with the caller's context, so the answer
        // reaches handleResponse carrying that same context. A JsonRpcException is logged and
        // rethrown as JsonError under the caller's function name.
        _protocol->sendRequestMessage(request, this, context, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[AuthenticationModule::%s] %s", function, e.what());
        throw JsonError(MODULE_AUTHENTICATION, e.getMessageText(), kFile, function, __LINE__);
    }
}

void AuthenticationModule::authenticationNegotiate(const std::vector<AuthenticationType>& boxTypes, void* context)
{
    // Only a client may start negotiation. In the server role this throws before the listener or
    // the box types are checked.
    if (!_protocol->isClient()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[AuthenticationModule::authenticationNegotiate]: Protocol Server trying to issue authentication "
               "Negotiation Request.");
        throw InvalidOperationError(MODULE_AUTHENTICATION, AUTHENTICATION_NEGOTITAION_METHOD,
                                    "Protocol is not configured as client.", kFile, "authenticationNegotiate",
                                    __LINE__);
    }
    validateEventListener();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::authenticationNegotiate] In function");
    // With five box types, or none, this throws InvalidParameterError and nothing is sent.
    if (boxTypes.empty() || boxTypes.size() > MAX_BOX_TYPES) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING,
               "[AuthenticationModule::authenticationNegotiate] boxTypes is empty/oversized");
        throw InvalidParameterError(MODULE_AUTHENTICATION, AUTH_NEGOTITAION_BOX_TYPES, "null", kFile,
                                    "authenticationNegotiate", __LINE__);
    }
    Json::Value params(Json::objectValue);
    Json::Value types(Json::arrayValue);
    // Each type is sent by its text name, so {DCA, PA} becomes ["dca", "pa"]. Duplicates are not
    // filtered.
    for (AuthenticationType type : boxTypes)
        types.append(authenticationTypeToString(type));
    params[AUTH_NEGOTITAION_BOX_TYPES] = types;
    sendRequest(AUTHENTICATION_NEGOTITAION_METHOD, params, context, "authenticationNegotiate");
}

void AuthenticationModule::createPAPerformRequest(const AuthPerformRequestParam& request, Json::Value& out)
{
    // PA needs only the client challenge and the message auth. A certificate or signature in the
    // request is ignored.
    if (request.clientChallenge.empty())
        throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, AUTH_PERFORM_CLIENT_CHALLENGE, kFile,
                                          "createPAPerformRequest", __LINE__);
    if (request.messageAuth.empty())
        throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, AUTH_PERFORM_MESSAGE_AUTH, kFile,
                                          "createPAPerformRequest", __LINE__);
    out[AUTH_PERFORM_CLIENT_CHALLENGE] = request.clientChallenge;
    out[AUTH_PERFORM_MESSAGE_AUTH] = request.messageAuth;
}

void AuthenticationModule::createDcapDcaPerformRequest(const AuthPerformRequestParam& request, Json::Value& out)
{
    const std::pair<const std::string*, const std::string*> fields[] = {
        {&AUTH_PERFORM_CLIENT_CHALLENGE, &request.clientChallenge},
        {&AUTH_PERFORM_CLIENT_CERTIFICATE, &request.clientCertificate},
        {&AUTH_PERFORM_CLIENT_SIGNATURE, &request.clientSignature},
        {&AUTH_PERFORM_MESSAGE_AUTH, &request.messageAuth},
    };
    // All four fields are checked before any is written, so a missing one throws with out left
    // untouched.
    for (const auto& field : fields) {
        if (field.second->empty())
            throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, *field.first, kFile, "createDcapDcaPerformRequest",
                                              __LINE__);
    }
    for (const auto& field : fields)
        out[*field.first] = *field.second;
}

void AuthenticationModule::authenticationPerform(const AuthPerformRequestParam& request, void* context)
{
    if (!_protocol->isClient()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[AuthenticationModule::authenticationPerform]: Protocol Server trying to issue authentication "
               "Perform Request.");
        throw InvalidOperationError(MODULE_AUTHENTICATION, AUTHENTICATION_PERFORM_METHOD,
                                    "Protocol is not configured as client.", kFile, "authenticationPerform", __LINE__);
    }
    validateEventListener();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::authenticationPerform] In function");
    Json::Value params(Json::objectValue);
    // _boxType comes from the accepted negotiate reply. A NULL or INVALID box type has no perform
    // step and throws InvalidOperationError.
    if (_boxType == AUTH_TYPE_PA)
        createPAPerformRequest(request, params);
    else if (needsChallengeFields(_boxType))
        createDcapDcaPerformRequest(request, params);
    else
        throw InvalidOperationError(MODULE_AUTHENTICATION, AUTHENTICATION_PERFORM_METHOD, kFile,
                                    "authenticationPerform", __LINE__);
    sendRequest(AUTHENTICATION_PERFORM_METHOD, params, context, "authenticationPerform");
}

void AuthenticationModule::authenticationVerify(const AuthVerifyRequestParam& request, void* context)
{
    if (!_protocol->isClient()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[AuthenticationModule::authenticationVerify]: Protocol Server trying to issue authentication "
               "Verify Request.");
        throw InvalidOperationError(MODULE_AUTHENTICATION, AUTHENTICATION_VERIFY_METHOD,
                                    "Protocol is not configured as client.", kFile, "authenticationVerify", __LINE__);
    }
    validateEventListener();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::authenticationVerify] In function");
    Json::Value params(Json::objectValue);
    // DCAP, DCA and PA must send clientAuthVerify. NULL sends only the type field, and INVALID
    // throws.
    if (hasVerifyField(_boxType)) {
        if (request.clientAuthVerify.empty())
            throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, AUTH_VERIFY_CLIENT_AUTH_VERIFY, kFile,
                                              "authenticationVerify", __LINE__);
        params[AUTH_VERIFY_CLIENT_AUTH_VERIFY] = request.clientAuthVerify;
    } else if (_boxType != AUTH_TYPE_NULL) {
        throw InvalidOperationError(MODULE_AUTHENTICATION, AUTHENTICATION_VERIFY_METHOD, kFile, "authenticationVerify",
                                    __LINE__);
    }
    // Every verify request carries type DONE, and the server's reply must echo it for
    // handleAuthVerifyReply to accept it.
    params[AUTH_VERIFY_TYPE] = DONE;
    sendRequest(AUTHENTICATION_VERIFY_METHOD, params, context, "authenticationVerify");
}

void AuthenticationModule::authenticationFailed(const ErrorCodes& code)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::authenticationFailed] In function");
    JsonMessage notification;
    notification.setMessageType(JSONRPC_NOTIFICATION);
    notification.setMethod(AUTHENTICATION_FAILED_NOTIFICATION);
    Json::Value params(Json::objectValue);
    // The code goes out as an unsigned number with its text beside it.
    // handleAuthenticationFailedNotification reads the number back with isUInt on the other side.
    params[AUTH_FAILED_NOTIF_CODE] = static_cast<unsigned>(code);
    params[AUTH_FAILED_NOTIF_MESSAGE] = errorCodesToString(code);
    notification.setParams(params);
    try {
        // The call is sent with sendResponseMessage, so no reply handler or context is attached to
        // it.
        _protocol->sendResponseMessage(notification, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[AuthenticationModule::authenticationFailed] %s", e.what());
        throw JsonError(MODULE_AUTHENTICATION, e.getMessageText(), kFile, "authenticationFailed", __LINE__);
    }
}

void AuthenticationModule::sendErrorMessage(const ErrorCodes& code)
{
    authenticationFailed(code);
}

// --- client role: replies ---

void AuthenticationModule::handleResponse(std::string method, JsonMessage& reply, void* context)
{
    try {
        // Error replies are only logged. Neither the listener nor the peer hears of them.
        if (reply.getMessageType() == JSONRPC_ERROR) {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleResponse]: no such case valid");
            return;
        }
        if (method == AUTHENTICATION_NEGOTITAION_METHOD)
            handleAuthNegotiateReply(reply, context);
        else if (method == AUTHENTICATION_PERFORM_METHOD)
            handleAuthPerformReply(reply, context);
        else if (method == AUTHENTICATION_VERIFY_METHOD)
            handleAuthVerifyReply(reply, context);
    } catch (const Json::LogicError& e) {
        // A LogicError raised while reading a malformed result, such as a result that is an array
        // rather than an object, goes to fail(). fail() tells both the listener and the peer.
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[AuthenticationModule: handleResponse]: error in response parsing = %s",
               e.what());
        fail();
    }
}

void AuthenticationModule::parseNegotiateReply(const Json::Value& result, AuthNegotiateReplyParam& reply)
{
    // The fields read depend on the type the server chose. Fields the reply leaves out stay as the
    // reply struct's defaults and are judged by the caller.
    if (needsChallengeFields(reply.type)) {
        takeString(result, AUTH_NEGOTITAION_SERVER_CHALLENGE, reply.serverChallenge);
        takeString(result, AUTH_NEGOTITAION_MESSAGE_AUTH, reply.messageAuth);
    } else if (reply.type == AUTH_TYPE_PA) {
        takeString(result, AUTH_NEGOTITAION_SERVER_CHALLENGE, reply.serverChallenge);
        takeString(result, AUTH_NEGOTITAION_MESSAGE_AUTH, reply.messageAuth);
        // A pinType or pinLength of the wrong JSON type is skipped and keeps its default.
        if (result.isMember(AUTH_NEGOTITAION_PIN_TYPE) && result[AUTH_NEGOTITAION_PIN_TYPE].isString())
            reply.pinType = stringToPinCodeType(result[AUTH_NEGOTITAION_PIN_TYPE].asString());
        // Only the low 8 bits are kept, so 260 becomes 4 and 255 stays 255.
        if (result.isMember(AUTH_NEGOTITAION_PIN_LENGTH) && result[AUTH_NEGOTITAION_PIN_LENGTH].isUInt())
            reply.pinLength = static_cast<std::uint8_t>(result[AUTH_NEGOTITAION_PIN_LENGTH].asUInt() & 0xFF);
    } else if (reply.type != AUTH_TYPE_NULL) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[AuthenticationModule::parseNegotiateReply]: Invalid box type");
    }
}

void AuthenticationModule::handleAuthNegotiateReply(JsonMessage& message, void* context)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleAuthNegotiateReply]: In function");
    const Json::Value result = message.getResult();
    std::string boxType;
    bool hasBoxType = false;
    // The reply must name one boxType as a string. A missing, null or non-string value fails the
    // exchange.
    if (!result.isNull() && result.isMember(AUTH_NEGOTITAION_BOX_TYPE) &&
        result[AUTH_NEGOTITAION_BOX_TYPE].isString()) {
        boxType = result[AUTH_NEGOTITAION_BOX_TYPE].asString();
        hasBoxType = true;
    }
    if (!hasBoxType) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[AuthenticationModule::handleAuthNegotiateReply]: Invalid boxTypes ");
        fail();
        return;
    }
    AuthNegotiateReplyParam reply;
    reply.type = stringToAuthenticationType(boxType);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleAuthNegotiateReply]: %s", boxType.c_str());
    parseNegotiateReply(result, reply);
    // A NULL type is accepted without a challenge, and any other type needs a non-empty
    // serverChallenge. A "dca" reply with no serverChallenge fails. An unrecognised type string
    // maps to NULL and so passes this check.
    if (reply.type == AUTH_TYPE_NULL || !reply.serverChallenge.empty()) {
        // _boxType is set only once the reply is accepted, and it then steers the perform and
        // verify steps.
        _boxType = reply.type;
        if (!_eventListener) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[AuthenticationModule::handleAuthNegotiateReply]: _eventListener not set");
            // With no listener no local event can be raised, so only the peer is told of the
            // failure.
            authenticationFailed(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
            return;
        }
        _eventListener->authenticationNegotiateReplyEvent(reply, context);
        return;
    }
    UP_LOG(_platform, PLATFORM_LOG_ERROR, "[AuthenticationModule::handleAuthNegotiateReply]: Invalid reply received");
    fail();
}

void AuthenticationModule::parsePaPerformReply(const Json::Value& result, AuthPerformReplyParam& reply)
{
    takeString(result, AUTH_PERFORM_MESSAGE_AUTH, reply.messageAuth);
}

void AuthenticationModule::parseDcapDcaPerformReply(const Json::Value& result, AuthPerformReplyParam& reply)
{
    takeString(result, AUTH_PERFORM_SERVER_SIGNATURE, reply.serverSignature);
    takeString(result, AUTH_PERFORM_SERVER_CERTIFICATE, reply.serverCertificate);
    takeString(result, AUTH_PERFORM_MESSAGE_AUTH, reply.messageAuth);
}

void AuthenticationModule::handleAuthPerformReply(JsonMessage& message, void* context)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleAuthPerformReply]: In function");
    const Json::Value result = message.getResult();
    AuthPerformReplyParam reply;
    // Fields are parsed by the negotiated type. Another type is only logged, and the listener
    // still gets an unfilled reply.
    if (needsChallengeFields(_boxType))
        parseDcapDcaPerformReply(result, reply);
    else if (_boxType == AUTH_TYPE_PA)
        parsePaPerformReply(result, reply);
    else
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[AuthenticationModule::handleAuthPerformReply]: Invalis box type");
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[AuthenticationModule::handleAuthPerformReply]: _eventListener not set");
        authenticationFailed(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
        return;
    }
    _eventListener->authenticationPerformReplyEvent(reply, context);
}

void AuthenticationModule::parseVerifyReply(const Json::Value& result, AuthVerifyReplyParam& reply, std::string& type)
{
    if (hasVerifyField(_boxType))
        takeString(result, AUTH_VERIFY_SERVER_AUTH_VERIFY, reply.serverAuthVerify);
    // type is read for every box type, and handleAuthVerifyReply fails unless it equals DONE.
    takeString(result, AUTH_VERIFY_TYPE, type);
}

void AuthenticationModule::handleAuthVerifyReply(JsonMessage& message, void* context)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleAuthVerifyReply]: In function");
    AuthVerifyReplyParam reply;
    std::string type;
    parseVerifyReply(message.getResult(), reply, type);
    // A missing or different type, such as "done" in lower case, fails the exchange and tells both
    // the listener and the peer.
    if (type != DONE) {
        fail();
        return;
    }
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[AuthenticationModule::handleAuthVerifyReply]: _eventListener not set");
        authenticationFailed(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
        return;
    }
    _eventListener->authenticationVerifyReplyEvent(reply, context);
}

// --- requests and notifications ---

void AuthenticationModule::handleMessage(JsonMessage& message)
{
    // Messages without a binary part take the same path with a null buffer and zero length.
    handleMessage(message, nullptr, 0);
}

void AuthenticationModule::handleMessage(JsonMessage& message, char*, unsigned)
{
    try {
        const JsonMessageType type = message.getMessageType();
        // A client never serves requests, so a request arriving at a client fails the exchange.
        // Notifications and other types go on to the checks below.
        if (_protocol->isClient() && type == JSONRPC_REQUEST) {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG,
                   "[AuthenticationModule: handleMessage]: Protocol is not configured as server hence can not serve "
                   "request.");
            fail();
            return;
        }
        const std::string method = message.getMethod();
        // A request with an unknown method is dropped without a reply or an error.
        if (type == JSONRPC_REQUEST) {
            if (method == AUTHENTICATION_NEGOTITAION_METHOD)
                handleAuthNegotiateRequest(message);
            else if (method == AUTHENTICATION_PERFORM_METHOD)
                handleAuthPerformRequest(message);
            else if (method == AUTHENTICATION_VERIFY_METHOD)
                handleAuthVerifyRequest(message);
        } else if (type == JSONRPC_NOTIFICATION) {
            // Notifications with any other method are ignored.
            if (method == AUTHENTICATION_FAILED_NOTIFICATION)
                handleAuthenticationFailedNotification(&message);
        } else {
            UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
                   "[AuthenticationModule: handleMessage]: Invalid Message type Received");
        }
    } catch (const Json::LogicError& e) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[AuthenticationModule: handleMessage]: error in request parsing = %s",
               e.what());
        fail();
    }
}

void AuthenticationModule::handleAuthenticationFailedNotification(const JsonMessage* message)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[AuthenticationModule::handleAuthenticationFailedNotification]: In function");
    // The event starts with a generic code and text. The peer's values replace them one at a time,
    // each only when present and of the right type.
    ReplyMessage reply;
    reply.error = true;
    reply.code = ERROR_UNDEFINED_AUTHENTICATION_ERROR;
    reply.message = errorCodesToString(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
    if (message) {
        const Json::Value params = message->getParams();
        if (!params.isNull()) {
            if (params.isMember(AUTH_FAILED_NOTIF_CODE)) {
                // A code that is not an unsigned integer, such as -1 or "7", keeps the generic
                // code and is only logged.
                if (params[AUTH_FAILED_NOTIF_CODE].isUInt())
                    reply.code = static_cast<ErrorCodes>(params[AUTH_FAILED_NOTIF_CODE].asUInt());
                else
                    UP_LOG(
                        _platform, PLATFORM_LOG_VERBOSE,
                        "[AuthenticationModule: handleAuthenticationFailedNotification]: invalid error code received");
            }
            if (params.isMember(AUTH_FAILED_NOTIF_MESSAGE)) {
                if (params[AUTH_FAILED_NOTIF_MESSAGE].isString())
                    reply.message = params[AUTH_FAILED_NOTIF_MESSAGE].asString();
                else
                    UP_LOG(_platform, PLATFORM_LOG_VERBOSE,
                           "[AuthenticationModule: handleAuthenticationFailedNotification]: invalid message received");
            }
        }
    }
    // With no listener the failure is logged and dropped, and nothing is sent back.
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[AuthenticationModule::handleAuthenticationFailedNotification]: _eventListener not set");
        return;
    }
    _eventListener->authenticationFailedEvent(reply);
}

// fail() is used for failures found on this side. The listener gets the generic failed event
// first, then the peer is sent the failure notification. The listener has therefore already heard
// of the failure even if sending then throws JsonError.
void AuthenticationModule::fail()
{
    handleAuthenticationFailedNotification(nullptr);
    authenticationFailed(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
}

// --- server role ---

void AuthenticationModule::handleAuthNegotiateRequest(JsonMessage& message)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleAuthNegotiateRequest]: In function");
    const Json::Value params = message.getParams();
    // boxTypes must be present and an array. An empty array passes, and the listener gets an empty
    // list.
    if (params.isNull() || !params.isMember(AUTH_NEGOTITAION_BOX_TYPES) ||
        !params[AUTH_NEGOTITAION_BOX_TYPES].isArray()) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR, "[AuthenticationModule::handleAuthNegotiateRequest]: Invalid boxTypes ");
        fail();
        return;
    }
    std::vector<AuthenticationType> types;
    for (const Json::Value& entry : params[AUTH_NEGOTITAION_BOX_TYPES]) {
        // One non-string entry fails the whole request. An unknown string becomes AUTH_TYPE_NULL
        // instead of failing.
        if (!entry.isString()) {
            UP_LOG(_platform, PLATFORM_LOG_ERROR,
                   "[AuthenticationModule::handleAuthNegotiateRequest]: Invalid boxTypes : should be string type ");
            fail();
            return;
        }
        types.push_back(stringToAuthenticationType(entry.asString()));
    }
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[AuthenticationModule::handleAuthNegotiateRequest]: _eventListener not set");
        authenticationFailed(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
        return;
    }
    // The listener gets a shared object holding the parsed types, this module and the request id.
    // sendAuthReply later reads that id to address the result.
    _eventListener->authenticationNegotiateRequestEvent(
        std::make_shared<IncomingNegotiateRequest>(types, this, message.getRequestId()));
}

void AuthenticationModule::parsePaPerformRequest(const Json::Value& params, AuthPerformRequestParam& request)
{
    takeString(params, AUTH_PERFORM_CLIENT_CHALLENGE, request.clientChallenge);
    takeString(params, AUTH_PERFORM_MESSAGE_AUTH, request.messageAuth);
}

void AuthenticationModule::parseDcapDcaPerformRequest(const Json::Value& params, AuthPerformRequestParam& request)
{
    takeString(params, AUTH_PERFORM_CLIENT_CERTIFICATE, request.clientCertificate);
    takeString(params, AUTH_PERFORM_CLIENT_CHALLENGE, request.clientChallenge);
    takeString(params, AUTH_PERFORM_CLIENT_SIGNATURE, request.clientSignature);
    takeString(params, AUTH_PERFORM_MESSAGE_AUTH, request.messageAuth);
}

void AuthenticationModule::handleAuthPerformRequest(JsonMessage& message)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleAuthPerformRequest]: In function");
    const Json::Value params = message.getParams();
    AuthPerformRequestParam request;
    // Fields follow the box type fixed by this side's negotiate reply. They are not checked for
    // emptiness here, so the listener must judge them.
    if (needsChallengeFields(_boxType))
        parseDcapDcaPerformRequest(params, request);
    else if (_boxType == AUTH_TYPE_PA)
        parsePaPerformRequest(params, request);
    else
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[AuthenticationModule::handleAuthPerformRequest]: Invalid box type");
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[AuthenticationModule::handleAuthPerformRequest]: _eventListener not set");
        authenticationFailed(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
        return;
    }
    _eventListener->authenticationPerformRequestEvent(
        std::make_shared<IncomingPerformRequest>(request, this, message.getRequestId()));
}

void AuthenticationModule::parseVerifyRequest(const Json::Value& params, AuthVerifyRequestParam& request)
{
    // For NULL or INVALID nothing is read. The request's type field is never read on this side.
    if (hasVerifyField(_boxType))
        takeString(params, AUTH_VERIFY_CLIENT_AUTH_VERIFY, request.clientAuthVerify);
}

void AuthenticationModule::handleAuthVerifyRequest(JsonMessage& message)
{
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::handleAuthVerifyRequest]: In function");
    AuthVerifyRequestParam request;
    parseVerifyRequest(message.getParams(), request);
    if (!_eventListener) {
        UP_LOG(_platform, PLATFORM_LOG_ERROR,
               "[AuthenticationModule::handleAuthVerifyRequest]: _eventListener not set");
        authenticationFailed(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
        return;
    }
    _eventListener->authenticationVerifyRequestEvent(
        std::make_shared<IncomingVerifyRequest>(request, this, message.getRequestId()));
}

void AuthenticationModule::sendReply(const std::string& method, const JsonRpcID& id, const Json::Value& result)
{
    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    // The states compare a reply's method with that of the request it answers.
    reply.setMethod(method);
    // The id ties the result to the request the peer is waiting on.
    reply.setRequestId(id);
    reply.setResult(result);
    try {
        _protocol->sendResponseMessage(reply, nullptr, 0);
    } catch (const JsonRpcException& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[AuthenticationModule::sendAuthReply] %s", e.what());
        throw JsonError(MODULE_AUTHENTICATION, e.getMessageText(), kFile, "sendAuthReply", __LINE__);
    }
}

void AuthenticationModule::sendAuthReply(IncomingNegotiateRequest* request, const AuthNegotiateReplyParam& reply)
{
    validateEventListener();
    Json::Value result(Json::objectValue);
    result[AUTH_NEGOTITAION_BOX_TYPE] = authenticationTypeToString(reply.type);
    // DCAP and DCA must carry both a challenge and a message auth before anything is stored or
    // sent.
    if (needsChallengeFields(reply.type)) {
        if (reply.serverChallenge.empty())
            throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, AUTH_NEGOTITAION_SERVER_CHALLENGE, kFile,
                                              "sendAuthReply", __LINE__);
        if (reply.messageAuth.empty())
            throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, AUTH_NEGOTITAION_MESSAGE_AUTH, kFile,
                                              "sendAuthReply", __LINE__);
        result[AUTH_NEGOTITAION_SERVER_CHALLENGE] = reply.serverChallenge;
        result[AUTH_NEGOTITAION_MESSAGE_AUTH] = reply.messageAuth;
    } else if (reply.type == AUTH_TYPE_PA) {
        if (reply.serverChallenge.empty())
            throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, AUTH_NEGOTITAION_SERVER_CHALLENGE, kFile,
                                              "sendAuthReply", __LINE__);
        result[AUTH_NEGOTITAION_SERVER_CHALLENGE] = reply.serverChallenge;
        // PA fills in defaults: pinType NONE goes out as numeric and pinLength 0 goes out as 4, so
        // {NONE, 0} is sent as "numeric" and 4. messageAuth is not part of a PA negotiate reply.
        result[AUTH_NEGOTITAION_PIN_TYPE] =
            PinCodeTypeToString(reply.pinType == PINCODE_NONE ? PINCODE_NUMERIC : reply.pinType);
        result[AUTH_NEGOTITAION_PIN_LENGTH] = static_cast<unsigned>(reply.pinLength == 0 ? 4 : reply.pinLength);
    } else if (reply.type != AUTH_TYPE_NULL) {
        throw InvalidOperationError(MODULE_AUTHENTICATION, AUTHENTICATION_NEGOTITAION_METHOD, kFile, "sendAuthReply",
                                    __LINE__);
    }
    // _boxType is stored only after every check passes, and it steers the perform and verify
    // requests that follow. If sendReply then throws, _boxType stays set.
    _boxType = reply.type;
    sendReply(AUTHENTICATION_NEGOTITAION_METHOD, request->getId(), result);
}

void AuthenticationModule::sendAuthReply(IncomingPerformRequest* request, const AuthPerformReplyParam& reply)
{
    validateEventListener();
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[AuthenticationModule::sendAuthReply] : IncomingAuthPerformRequest reply");
    Json::Value result(Json::objectValue);
    // Each field is checked and then written in turn. A throw part way leaves result half built,
    // but nothing is sent.
    if (needsChallengeFields(_boxType)) {
        const std::pair<const std::string*, const std::string*> fields[] = {
            {&AUTH_PERFORM_SERVER_SIGNATURE, &reply.serverSignature},
            {&AUTH_PERFORM_SERVER_CERTIFICATE, &reply.serverCertificate},
            {&AUTH_PERFORM_MESSAGE_AUTH, &reply.messageAuth},
        };
        for (const auto& field : fields) {
            if (field.second->empty())
                throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, *field.first, kFile, "sendAuthReply",
                                                  __LINE__);
            result[*field.first] = *field.second;
        }
    } else if (_boxType == AUTH_TYPE_PA) {
        if (reply.messageAuth.empty())
            throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, AUTH_PERFORM_MESSAGE_AUTH, kFile, "sendAuthReply",
                                              __LINE__);
        result[AUTH_PERFORM_MESSAGE_AUTH] = reply.messageAuth;
    } else {
        // NULL and INVALID have no perform step, so replying for one throws InvalidOperationError.
        throw InvalidOperationError(MODULE_AUTHENTICATION, AUTHENTICATION_PERFORM_METHOD, kFile, "sendAuthReply",
                                    __LINE__);
    }
    sendReply(AUTHENTICATION_PERFORM_METHOD, request->getId(), result);
}

void AuthenticationModule::sendAuthReply(IncomingVerifyRequest* request, const AuthVerifyReplyParam& reply)
{
    validateEventListener();
    Json::Value result(Json::objectValue);
    if (hasVerifyField(_boxType)) {
        if (reply.serverAuthVerify.empty())
            throw ParameterNotConfiguredError(MODULE_AUTHENTICATION, AUTH_VERIFY_SERVER_AUTH_VERIFY, kFile,
                                              "sendAuthReply", __LINE__);
        result[AUTH_VERIFY_SERVER_AUTH_VERIFY] = reply.serverAuthVerify;
    } else if (_boxType != AUTH_TYPE_NULL) {
        throw InvalidOperationError(MODULE_AUTHENTICATION, AUTHENTICATION_VERIFY_METHOD, kFile, "sendAuthReply",
                                    __LINE__);
    }
    // DONE is sent for every accepted box type, and the client fails the exchange unless it sees
    // this value.
    result[AUTH_VERIFY_TYPE] = DONE;
    sendReply(AUTHENTICATION_VERIFY_METHOD, request->getId(), result);
}

} // namespace unifiedprotocol
