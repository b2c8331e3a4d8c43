/*
 * Runs the sending side of session authentication between the authentication module and an
 * authentication box. startAuthentication offers the null and PIN methods. The negotiate reply
 * either builds a NullAuthenticationBox at once or, for PIN, stores the server challenge until
 * setPasscodeForChannel builds a PinAuthenticationBox. The module's replies are then fed to the
 * box, and the box's slot callbacks take the next step until verifyServerDoneSlot succeeds or a
 * failure path ends the attempt. triggerAuthenticationDidFinish reports the outcome once, guarded
 * by _finished, and wipes the PIN.
 */
#include "unifiedclient/AuthenticationProtocolHandler.h"

#include "unifiedclient/UPTypes.h"

#include "common/unifiedprotocol/ModuleError.h"
#include "unifiedprotocol/auth/NullAuthenticationBox.h"
#include "unifiedprotocol/auth/PinAuthenticationBox.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/crypto/KSSynchronousCryptoProvider.h"

#include <algorithm>

namespace unifiedprotocol
{

AuthenticationProtocolHandler::AuthenticationProtocolHandler(Platform* platform, AuthenticationModule* module)
    : _platform(platform), _module(module)
{
    // Undone in the destructor, and dropped when moduleRemovedEvent clears _module.
    if (_module)
        _module->setEventListener(this);
}

AuthenticationProtocolHandler::~AuthenticationProtocolHandler()
{
    if (_module)
        _module->setEventListener(nullptr);
    // The box is released before the provider because PinAuthenticationBox holds the provider's
    // raw pointer.
    _box.reset();
    _provider.reset();
    wipePin();
}

void AuthenticationProtocolHandler::wipePin()
{
    // The characters are overwritten before clear so the PIN's bytes do not stay in the string's
    // buffer.
    std::fill(_pin.begin(), _pin.end(), '\0');
    _pin.clear();
}

void AuthenticationProtocolHandler::startAuthentication()
{
    if (!_module)
        return;
    try {
        // A module error thrown here ends the attempt as a failure through handleRaisedException.
        _module->authenticationNegotiate({AUTH_TYPE_NULL, AUTH_TYPE_PA}, nullptr);
    } catch (const ModuleError& error) {
        handleRaisedException(error);
    }
}

void AuthenticationProtocolHandler::authenticationNegotiateReplyEvent(const AuthNegotiateReplyParam& reply, void*)
{
    _chosen = reply.type;
    // For PIN nothing is verified yet: the challenge and message auth wait until the PIN arrives.
    if (_chosen == AUTH_TYPE_PA) {
        _passcodeAwaited = true;
        _serverChallenge = reply.serverChallenge;
        _serverMessageAuth = reply.messageAuth;
    } else if (_chosen == AUTH_TYPE_NULL) {
        _box.reset(new NullAuthenticationBox);
        // The listener is added before verification so the box's answer reaches this handler's
        // slots.
        _box->addListener(this);
        _box->verifyServerChallenge(reply.serverChallenge, reply.messageAuth);
    }
    // The delegate is asked for a passcode after every negotiate reply, whichever method was
    // chosen.
    triggerAuthenticationDidNegoctiate(reply);
}

void AuthenticationProtocolHandler::triggerAuthenticationDidNegoctiate(const AuthNegotiateReplyParam& reply)
{
    if (_delegate)
        _delegate->onPasscodeRequested(reply.pinLength, reply.pinType);
}

void AuthenticationProtocolHandler::setPasscodeForChannel(std::string pin, NetworkedChannel* controlChannel)
{
    // The swap moves the PIN in without another copy. The parameter, now holding the old PIN, is
    // then zeroed.
    _pin.swap(pin);
    std::fill(pin.begin(), pin.end(), '\0');
    // A PIN that arrives unasked, or after the outcome, is stored but builds no box. Only the
    // first awaited one does, because _passcodeAwaited is cleared.
    if (!_passcodeAwaited || _finished)
        return;
    _passcodeAwaited = false;
    _provider.reset(new KSSynchronousCryptoProvider(controlChannel, "", "", "", ""));
    _box.reset(new PinAuthenticationBox(_provider.get()));
    _box->addListener(this);
    _box->verifyServerChallenge(_serverChallenge, _serverMessageAuth);
}

std::string AuthenticationProtocolHandler::getPin()
{
    // Returns a copy and wipes the stored PIN, so a second call yields an empty string.
    std::string pin = _pin;
    wipePin();
    return pin;
}

void AuthenticationProtocolHandler::authenticationPerformReplyEvent(const AuthPerformReplyParam& reply, void*)
{
    // Replies that arrive before any box exists are ignored.
    if (_box)
        _box->verifyServerResponse(reply.messageAuth, reply.serverCertificate, reply.serverSignature);
}

void AuthenticationProtocolHandler::authenticationVerifyReplyEvent(const AuthVerifyReplyParam& reply, void*)
{
    if (_box)
        _box->verifyServerDone(reply.serverAuthVerify);
}

void AuthenticationProtocolHandler::authenticationNegotiateRequestEvent(
    std::shared_ptr<AuthenticationModule::IncomingNegotiateRequest>)
{
}
void AuthenticationProtocolHandler::authenticationPerformRequestEvent(
    std::shared_ptr<AuthenticationModule::IncomingPerformRequest>)
{
}
void AuthenticationProtocolHandler::authenticationVerifyRequestEvent(
    std::shared_ptr<AuthenticationModule::IncomingVerifyRequest>)
{
}

void AuthenticationProtocolHandler::authenticationFailedEvent(const ReplyMessage& reply)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [AuthenticationProtocolHandler::%s] error code: %d, %s",
                       __LINE__, "authenticationFailedEvent", static_cast<int>(reply.code), reply.message.c_str());
    // The receiver's error code is passed to the delegate as the failure code.
    triggerAuthenticationDidFinish(false, static_cast<ErrorCodes>(reply.code));
}

void AuthenticationProtocolHandler::moduleRemovedEvent()
{
    // Afterwards the send paths find no module and fail instead of calling it.
    _module = nullptr;
}

void AuthenticationProtocolHandler::sendAuthenticationVerRequest(std::string clientAuthVerify)
{
    // An empty value or a missing module fails the attempt instead of sending.
    if (clientAuthVerify.empty() || !_module)
        return fail();
    AuthVerifyRequestParam params;
    params.clientAuthVerify = clientAuthVerify;
    try {
        _module->authenticationVerify(params, nullptr);
    } catch (const ModuleError& error) {
        handleRaisedException(error);
    }
}

void AuthenticationProtocolHandler::sendAuthenticationPerRequest(std::map<std::string, std::string> fields)
{
    if (fields.empty() || !_module)
        return fail();
    AuthPerformRequestParam params;
    // operator[] yields empty strings for missing keys, so a partial map is still sent with those
    // fields empty.
    params.clientChallenge = fields["clientChallenge"];
    params.clientSignature = fields["clientSignature"];
    params.clientCertificate = fields["clientCertificate"];
    params.messageAuth = fields["messageAuth"];
    try {
        _module->authenticationPerform(params, nullptr);
    } catch (const ModuleError& error) {
        handleRaisedException(error);
    }
}

// The receiver's side of the exchange: never used by a sender.
void AuthenticationProtocolHandler::sendAuthenticationAuthRequest(std::string)
{
}
void AuthenticationProtocolHandler::sendAuthenticationNegReply(std::map<std::string, std::string>)
{
}
void AuthenticationProtocolHandler::sendAuthenticationPerformReply(std::map<std::string, std::string>)
{
}
void AuthenticationProtocolHandler::sendAuthenticationVerReply(std::string)
{
}
void AuthenticationProtocolHandler::verifyClientChallengeSlot(bool)
{
}
void AuthenticationProtocolHandler::verifyClientDoneSlot(bool)
{
}

void AuthenticationProtocolHandler::verifyServerChallengeSlot(bool ok)
{
    if (!ok)
        return fail();
    // Once the server challenge checks out, PIN continues with a client challenge and the null
    // method goes straight to the client-done step.
    if (_chosen == AUTH_TYPE_PA)
        _box->generateClientChallenge();
    else if (_chosen == AUTH_TYPE_NULL)
        _box->generateClientDone();
}

void AuthenticationProtocolHandler::verifyServerResponseSlot(bool ok)
{
    if (!ok)
        return fail();
    _box->generateClientDone();
}

void AuthenticationProtocolHandler::verifyServerDoneSlot(bool ok)
{
    if (!ok)
        return fail();
    // Success is reported only from here, after the server's final verification passed.
    triggerAuthenticationDidFinish(true, UP_NO_ERROR);
}

// A check of ours failed: the receiver is told, which ends the attempt and
// closes the channel, and the delegate hears of it.
void AuthenticationProtocolHandler::fail()
{
    if (_finished)
        return;
    if (_module) {
        // An exception from telling the receiver is swallowed so the delegate still hears of the
        // failure.
        try {
            _module->authenticationFailed(ERROR_UNDEFINED_AUTHENTICATION_ERROR);
        } catch (const std::exception&) {
        }
    }
    triggerAuthenticationDidFinish(false, ERROR_UNDEFINED_AUTHENTICATION_ERROR);
}

void AuthenticationProtocolHandler::triggerAuthenticationDidFinish(bool success, ErrorCodes code)
{
    if (_finished)
        return;
    // Set before the delegate is called, so a failure reported from inside its callback is
    // ignored.
    _finished = true;
    wipePin();
    if (!_delegate) {
        // Without a delegate the outcome is only logged.
        if (_platform)
            _platform->log(Platform::PLATFORM_LOG_ERROR, "(%04d) [UnifiedProtocolHandler::%s] Error code: %d", __LINE__,
                           "triggerAuthenticationDidFinish", static_cast<int>(code));
        return;
    }
    if (success)
        _delegate->onAuthenticationSucceeded(_chosen);
    else
        _delegate->onAuthenticationFailed(_chosen, code);
}

void AuthenticationProtocolHandler::handleRaisedException(const ModuleError& error)
{
    if (_platform)
        _platform->log(Platform::PLATFORM_LOG_ERROR, "Module error: %s", error.what());
    triggerAuthenticationDidFinish(false, ERROR_UNDEFINED_AUTHENTICATION_ERROR);
}

} // namespace unifiedprotocol
