#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/auth/AuthenticationParams.h"
#include "unifiedprotocol/auth/AuthenticationType.h"
#include "unifiedprotocol/core/Module.h"

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

namespace unifiedprotocol
{

// The module "authentication": speaks the box-type negotiation, the perform
// and verify steps and the failure notification. It computes nothing: the
// client role sends what its caller gives it and hands every parsed reply to
// the listener; the server role hands parsed requests to the listener and
// sends the replies it is given. Runs on the thread that drives the protocol.
class AuthenticationModule : public Module
{
public:
    // A received request held for the application until it is answered with
    // sendAuthReply; Reply names the record that answers it.
    template <typename Request, typename Reply>
    class IncomingAuthenticationRequest
    {
    public:
        IncomingAuthenticationRequest(Request params, AuthenticationModule* module, JsonRpcID id)
            : _params(std::move(params)), _module(module), _id(std::move(id))
        {
        }
        const Request& getParams() const { return _params; }
        AuthenticationModule* getModule() const { return _module; }
        const JsonRpcID& getId() const { return _id; }

    private:
        Request _params;
        AuthenticationModule* _module;
        JsonRpcID _id;
    };

    using IncomingNegotiateRequest =
        IncomingAuthenticationRequest<std::vector<AuthenticationType>, AuthNegotiateReplyParam>;
    using IncomingPerformRequest = IncomingAuthenticationRequest<AuthPerformRequestParam, AuthPerformReplyParam>;
    using IncomingVerifyRequest = IncomingAuthenticationRequest<AuthVerifyRequestParam, AuthVerifyReplyParam>;

    class AuthenticationModuleEventListener
    {
    public:
        // context: the pointer given with the request.
        virtual void authenticationNegotiateReplyEvent(const AuthNegotiateReplyParam& reply, void* context) = 0;
        virtual void authenticationPerformReplyEvent(const AuthPerformReplyParam& reply, void* context) = 0;
        virtual void authenticationVerifyReplyEvent(const AuthVerifyReplyParam& reply, void* context) = 0;
        virtual void authenticationNegotiateRequestEvent(std::shared_ptr<IncomingNegotiateRequest> request) = 0;
        virtual void authenticationPerformRequestEvent(std::shared_ptr<IncomingPerformRequest> request) = 0;
        virtual void authenticationVerifyRequestEvent(std::shared_ptr<IncomingVerifyRequest> request) = 0;
        // The attempt is over; code and text come from the peer or are 5003.
        virtual void authenticationFailedEvent(const ReplyMessage& reply) = 0;
        virtual void moduleRemovedEvent() = 0;
        virtual ~AuthenticationModuleEventListener() = default;
    };

    static const std::string AUTHENTICATION_NEGOTITAION_METHOD;
    static const std::string AUTH_NEGOTITAION_BOX_TYPES;
    static const std::string AUTH_NEGOTITAION_BOX_TYPE;
    static const std::string AUTH_NEGOTITAION_SERVER_CHALLENGE;
    static const std::string AUTH_NEGOTITAION_MESSAGE_AUTH;
    static const std::string AUTH_NEGOTITAION_PIN_TYPE;
    static const std::string AUTH_NEGOTITAION_PIN_LENGTH;
    static const std::string AUTHENTICATION_PERFORM_METHOD;
    static const std::string AUTH_PERFORM_CLIENT_SIGNATURE;
    static const std::string AUTH_PERFORM_CLIENT_CERTIFICATE;
    static const std::string AUTH_PERFORM_CLIENT_CHALLENGE;
    static const std::string AUTH_PERFORM_MESSAGE_AUTH;
    static const std::string AUTH_PERFORM_SERVER_SIGNATURE;
    static const std::string AUTH_PERFORM_SERVER_CERTIFICATE;
    static const std::string AUTHENTICATION_VERIFY_METHOD;
    static const std::string AUTH_VERIFY_TYPE;
    static const std::string AUTH_VERIFY_SERVER_AUTH_VERIFY;
    static const std::string AUTH_VERIFY_CLIENT_AUTH_VERIFY;
    static const std::string AUTHENTICATION_FAILED_NOTIFICATION;
    static const std::string AUTH_FAILED_NOTIF_CODE;
    static const std::string AUTH_FAILED_NOTIF_MESSAGE;

    AuthenticationModule(Platform* platform, Protocol* protocol);
    ~AuthenticationModule() override;

    void handleResponse(std::string method, JsonMessage& reply, void* context) override;
    void handleMessage(JsonMessage& message) override;
    void handleMessage(JsonMessage& message, char* binary, unsigned length) override;

    // Null removes the listener.
    virtual void setEventListener(AuthenticationModuleEventListener* listener);
    virtual AuthenticationModuleEventListener* getEventListener();

    // Client role. Throw ModuleError subclasses when the request cannot be
    // sent (wrong role, no listener, missing fields); a state's refusal passes
    // through unchanged.
    virtual void authenticationNegotiate(const std::vector<AuthenticationType>& boxTypes, void* context);
    virtual void authenticationPerform(const AuthPerformRequestParam& params, void* context);
    virtual void authenticationVerify(const AuthVerifyRequestParam& params, void* context);
    // Sends the failure notification with the code and its text (either role).
    virtual void authenticationFailed(const ErrorCodes& code);

    // Server role: answers a held request.
    virtual void sendAuthReply(IncomingNegotiateRequest* request, const AuthNegotiateReplyParam& reply);
    virtual void sendAuthReply(IncomingPerformRequest* request, const AuthPerformReplyParam& reply);
    virtual void sendAuthReply(IncomingVerifyRequest* request, const AuthVerifyReplyParam& reply);
    virtual void sendErrorMessage(const ErrorCodes& code);

    static AuthenticationType stringToAuthenticationType(std::string text);
    static std::string authenticationTypeToString(AuthenticationType type);
    static PincodeType stringToPinCodeType(const std::string& text);
    static std::string PinCodeTypeToString(const PincodeType& type);

    AuthenticationType getAgreedBoxType() const { return _boxType; }

protected:
    virtual void handleAuthNegotiateRequest(JsonMessage& message);
    virtual void parseNegotiateReply(const Json::Value& result, AuthNegotiateReplyParam& reply);
    virtual void handleAuthNegotiateReply(JsonMessage& message, void* context);
    virtual void handleAuthPerformRequest(JsonMessage& message);
    virtual void handleAuthVerifyRequest(JsonMessage& message);
    virtual void handleAuthPerformReply(JsonMessage& message, void* context);
    virtual void handleAuthVerifyReply(JsonMessage& message, void* context);
    virtual void createDcapDcaPerformRequest(const AuthPerformRequestParam& params, Json::Value& out);
    virtual void createPAPerformRequest(const AuthPerformRequestParam& params, Json::Value& out);
    virtual void parsePaPerformReply(const Json::Value& result, AuthPerformReplyParam& reply);
    virtual void parseDcapDcaPerformReply(const Json::Value& result, AuthPerformReplyParam& reply);
    virtual void parseVerifyReply(const Json::Value& result, AuthVerifyReplyParam& reply, std::string& type);
    virtual void parsePaPerformRequest(const Json::Value& params, AuthPerformRequestParam& request);
    virtual void parseDcapDcaPerformRequest(const Json::Value& params, AuthPerformRequestParam& request);
    virtual void parseVerifyRequest(const Json::Value& params, AuthVerifyRequestParam& request);
    virtual void handleAuthenticationFailedNotification(const JsonMessage* message);
    virtual void validateEventListener();

private:
    void fail();
    void sendRequest(const std::string& method, const Json::Value& params, void* context, const char* function);
    void sendReply(const std::string& method, const JsonRpcID& id, const Json::Value& result);

    AuthenticationModuleEventListener* _eventListener = nullptr;
    AuthenticationType _boxType = AUTH_TYPE_INVALID;
};

} // namespace unifiedprotocol
