/*
 * Declares the handler that listens to both the authentication module and the authentication box
 * and relays between them. Module events bring the receiver's replies in, and box slots report
 * each verification step. The verify and perform send callbacks forward requests to the module;
 * the request events and the receiver-side replies do nothing. The delegate gets the passcode
 * request and at most one final outcome. The handler owns the crypto provider and the box and only
 * points to the platform and the module.
 */
#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"
#include "unifiedprotocol/auth/AuthenticationBoxEventListener.h"
#include "unifiedprotocol/auth/AuthenticationModule.h"
#include "unifiedprotocol/auth/AuthenticationType.h"

#include <map>
#include <memory>
#include <string>

class AbstractAuthenticationBox;
class CryptoProvider;

namespace unifiedprotocol
{

class ModuleError;
class NetworkedChannel;
class Platform;

// The sender's side of one session's authentication: offers the null and the
// PIN method, runs the box the receiver picks and reports the outcome.
// Called on the thread that drives the session's engine.
class AuthenticationProtocolHandler : public AuthenticationModule::AuthenticationModuleEventListener,
                                      public AuthenticationBoxEventListener
{
public:
    // onPasscodeRequested fires after each negotiate reply; at most one of the other two fires per
    // handler.
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void onAuthenticationSucceeded(AuthenticationType type) = 0;
        virtual void onAuthenticationFailed(AuthenticationType type, const ErrorCodes& code) = 0;
        virtual void onPasscodeRequested(unsigned char pinLength, PincodeType type) = 0;
    };

    AuthenticationProtocolHandler(Platform* platform, AuthenticationModule* module);
    ~AuthenticationProtocolHandler() override;

    void authenticationNegotiateReplyEvent(const AuthNegotiateReplyParam& reply, void* context) override;
    void authenticationPerformReplyEvent(const AuthPerformReplyParam& reply, void* context) override;
    void authenticationVerifyReplyEvent(const AuthVerifyReplyParam& reply, void* context) override;
    void authenticationNegotiateRequestEvent(std::shared_ptr<AuthenticationModule::IncomingNegotiateRequest>) override;
    void authenticationPerformRequestEvent(std::shared_ptr<AuthenticationModule::IncomingPerformRequest>) override;
    void authenticationVerifyRequestEvent(std::shared_ptr<AuthenticationModule::IncomingVerifyRequest>) override;
    void authenticationFailedEvent(const ReplyMessage& reply) override;
    void moduleRemovedEvent() override;

    void setDelegate(Delegate* delegate) { _delegate = delegate; }

    void sendAuthenticationVerRequest(std::string clientAuthVerify) override;
    void sendAuthenticationPerRequest(std::map<std::string, std::string> fields) override;
    void sendAuthenticationAuthRequest(std::string) override;
    void sendAuthenticationNegReply(std::map<std::string, std::string>) override;
    void sendAuthenticationPerformReply(std::map<std::string, std::string>) override;
    void sendAuthenticationVerReply(std::string) override;
    void verifyServerChallengeSlot(bool ok) override;
    void verifyServerResponseSlot(bool ok) override;
    void verifyServerDoneSlot(bool ok) override;
    void verifyClientChallengeSlot(bool) override;
    void verifyClientDoneSlot(bool) override;
    // Hands the PIN to the box once and forgets it.
    std::string getPin() override;
    // Always empty: only the null and PIN methods are offered.
    std::string getQRNonce() override { return std::string(); }

    void startAuthentication();
    // Zeroes the caller's copy of the PIN. The control channel goes to the crypto provider built
    // for the PIN box.
    void setPasscodeForChannel(std::string pin, NetworkedChannel* controlChannel);
    void triggerAuthenticationDidNegoctiate(const AuthNegotiateReplyParam& reply);
    void triggerAuthenticationDidFinish(bool success, ErrorCodes code);
    void handleRaisedException(const ModuleError& error);

    // True from a PIN negotiate reply until the first setPasscodeForChannel call.
    bool isPasscodeAwaited() const { return _passcodeAwaited; }

private:
    void wipePin();
    void fail();

    Delegate* _delegate = nullptr;
    Platform* _platform;
    AuthenticationModule* _module;
    // Built only for the PIN method; it must outlive _box, which holds its raw pointer.
    std::unique_ptr<CryptoProvider> _provider;
    std::unique_ptr<AbstractAuthenticationBox> _box;
    // Stays AUTH_TYPE_INVALID until a negotiate reply arrives; it is reported to the delegate with
    // the outcome.
    AuthenticationType _chosen = AUTH_TYPE_INVALID;
    bool _passcodeAwaited = false;
    // Makes the outcome final: later successes and failures are ignored.
    bool _finished = false;
    std::string _pin;
    // Held from the PIN negotiate reply until setPasscodeForChannel builds the box.
    std::string _serverChallenge;
    std::string _serverMessageAuth;
};

} // namespace unifiedprotocol
