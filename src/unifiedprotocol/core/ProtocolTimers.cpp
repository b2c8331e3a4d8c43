// Timers of the engine: authentication time-out, keep-alive, session resume,
// and the timer service lent to the modules.
#include "unifiedprotocol/core/Protocol.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/InvalidOperationError.h"
#include "common/unifiedprotocol/ModuleError.h"
#include "unifiedprotocol/core/BaseModule.h"
#include "unifiedprotocol/core/Completed.h"
#include "unifiedprotocol/core/Connected.h"
#include "unifiedprotocol/core/Idle.h"
#include "unifiedprotocol/core/Module.h"
#include "unifiedprotocol/core/PacketChannel.h"
#include "unifiedprotocol/core/ProtocolLog.h"
#include "unifiedprotocol/core/ResumeSession.h"
#include "unifiedprotocol/core/State.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "protocol";
}

// Returns the platform's timer id, or -1 when there is no platform. The engine is registered as
// the handler, and a non-null context comes back to timerEvent to route the tick to a module.
int Protocol::registerTimer(unsigned milliseconds, void* context, bool singleShot)
{
    if (!_platform)
        return -1;
    return _platform->registerTimer(this, milliseconds, context, singleShot);
}

void Protocol::unregisterTimer(unsigned id)
{
    if (!_platform)
        return;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::unregisterTimer] timer id = %u unregistered.", id);
    _platform->unregisterTimer(static_cast<int>(id));
}

// Unregisters only positive ids, then zeroes the field either way, so it can be called on a timer
// that never started or is already stopped.
void Protocol::stopTimer(int& member)
{
    if (member > 0)
        unregisterTimer(static_cast<unsigned>(member));
    member = 0;
}

void Protocol::registerAuthenticationTimer()
{
    // A new registration replaces the old timer instead of leaving it running.
    stopTimer(_authenticationTimerId);
    // Repeating timer. An id of zero or less, including -1 when there is no platform, throws after
    // the old timer is already gone.
    _authenticationTimerId = registerTimer(_authenticationTimeout, nullptr, false);
    if (_authenticationTimerId <= 0)
        throw Exception("Timer not registered", kFile, "registerAuthenticationTimer", __LINE__);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[Protocol::registerAuthenticationTimer]  authentication timer registered<<%d>>", _authenticationTimerId);
}

void Protocol::unregisterAuthenticationTimer()
{
    unregisterTimer(static_cast<unsigned>(_authenticationTimerId));
    _authenticationTimerId = 0;
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[Protocol::unregisterAuthenticationTimer] authentication timer unregisterd.");
}

void Protocol::registerKeepAliveTimer()
{
    stopTimer(_keepAliveTimerId);
    _keepAliveTimerId = registerTimer(KEEPALIVE_TIMER, nullptr, false);
    // The packet clock restarts at registration, so the first checkAlive measures silence from now
    // rather than from an earlier value.
    if (_platform)
        _lastPacketTime = _platform->getCurrentTime();
    if (_keepAliveTimerId <= 0)
        throw Exception("Timer not registered", kFile, "registerKeepAliveTimer", __LINE__);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::registerKeepAliveTimer]  keepalive timer registered<<%d>>",
           _keepAliveTimerId);
}

void Protocol::registerResumeSessionTimer()
{
    stopTimer(_resumeSessionTimerId);
    // Single-shot; timerEvent zeroes the id when it fires.
    _resumeSessionTimerId = registerTimer(RESUME_SESSION_TIMEOUT, nullptr, true);
    if (_resumeSessionTimerId <= 0)
        throw Exception("Timer not registered", kFile, "registerResumeSessionTimer", __LINE__);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG,
           "[Protocol::registerResumeSessionTimer]  resume session timer registered<<%d>>", _resumeSessionTimerId);
}

// A non-null context belongs to a module; otherwise the id is compared with each engine timer in
// turn, and an id matching none is ignored.
void Protocol::timerEvent(int id, void* context)
{
    // Called from the platform's timer pass: nothing may escape into it.
    CallScope scope(*this, true);
    try {
        if (context) {
            static_cast<Module*>(context)->timerEvent(id);
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::timerEvent] id = %d", id);
        } else if (id == _channelLossTimerId) {
            // Spent; the loss is handed on as this event returns.
            _channelLossTimerId = 0;
        } else if (id == _keepAliveTimerId) {
            checkAlive();
        } else if (id == _resumeSessionTimerId) {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::timerEvent] resume session timer has expired.");
            // The single-shot timer is spent; its id must not be unregistered later.
            _resumeSessionTimerId = 0;
            try {
                _state->handleResumeSessionTimeout();
            } catch (const Exception& e) {
                UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::timerEvent] %s", e.getErrorMessage().c_str());
            }
        } else if (id == _authenticationTimerId) {
            UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::timerEvent] authentication timer has expired.");
            // The authentication timer repeats, so it keeps firing until unregistered; each expiry
            // drops the channel.
            disconnectChannel();
        }
    } catch (const Exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::timerEvent] %s", e.getErrorMessage().c_str());
    } catch (const std::exception& e) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::timerEvent] %s", e.what());
    }
}

// Each keep-alive tick while Connected either counts a miss (no packet for over
// KEEPALIVE_TIMEOUT), disconnects once KEEPALIVE_TIMEOUT_TRESHOLD misses are reached, or goes on
// to send a ping.
void Protocol::checkAlive()
{
    const uint64_t now = _platform ? _platform->getCurrentTime() : 0;
    // Outside Connected the tick does nothing, yet the timer stays registered.
    if (!dynamic_cast<Connected*>(_state)) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "Not connected: Not checking if connection is still alive.");
        return;
    }
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "Checking if connection is still alive.");
    _previousAliveCheckTime = _lastAliveCheckTime;
    _lastAliveCheckTime = now;
    // A zero _lastPacketTime skips the test. Example: if the timeout were 30000, a last packet at
    // 1000 and now at 31500 give a gap of 30500, which counts one miss.
    if (_lastPacketTime != 0 && now - _lastPacketTime > KEEPALIVE_TIMEOUT) {
        UP_LOG(
            _platform, PLATFORM_LOG_WARNING,
            "No alive messages for more than %d milli-seconds! It is now %lu; last message was at %lu, previous last "
            "message was at %lu, previous check was at %lu.",
            static_cast<int>(KEEPALIVE_TIMEOUT), static_cast<unsigned long>(now),
            static_cast<unsigned long>(_lastPacketTime), static_cast<unsigned long>(_previousPacketTime),
            static_cast<unsigned long>(_previousAliveCheckTime));
        // Moving the reference to now means each further miss needs another full timeout of
        // silence, instead of one miss on every tick.
        _lastPacketTime = now;
        ++_missedAliveChecks;
        if (_missedAliveChecks >= KEEPALIVE_TIMEOUT_TRESHOLD) {
            UP_LOG(_platform, PLATFORM_LOG_WARNING, "KEEPALIVE_TIMEOUT_TRESHOLD; channel will now disconnect!!");
            // The counter is cleared before disconnecting, so a later connection starts from zero.
            _missedAliveChecks = 0;
            disconnectChannel();
            return;
        }
    }
    // The empty text message is the ping, sent on every Connected tick, including after a counted
    // miss; a negative result is treated as a dead channel.
    if (sendTextMessage(std::string()) < 0) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "sendTextMessage in checkAlive FAILED: channel will now disconnect!!");
        _missedAliveChecks = 0;
        disconnectChannel();
    }
}

void Protocol::resetResumeCounter()
{
    // Restores the resume attempts decideOnResume may spend; each attempt decrements the counter,
    // and zero forbids further resumes.
    _resumeCounter = RESUMECOUNTER_RESET;
}

// Ends the session for good: moves to Completed, drops modules, pending requests and the version,
// then tells the listener the channel closed.
void Protocol::giveUpSession()
{
    setState(new Completed(this));
    deleteModules();
    _pendingRequests.clear();
    _negotiatedVersion = Version();
    if (_protocolEventListener)
        _protocolEventListener->channelClosedEvent();
}

void Protocol::decideOnResume()
{
    UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::decideOnResume]: _resumeCounter = %u", _resumeCounter);
    // Resuming needs a base module whose local and peer capabilities both allow it, and at least
    // one attempt left.
    const bool possible = _baseModule && _baseModule->getLocalCapability().canResumeSession &&
        _baseModule->getPeerCapability().canResumeSession && _resumeCounter != 0;
    if (!possible) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::decideOnResume]: unable to resume");
        giveUpSession();
        return;
    }
    try {
        // The attempt is spent before anything can throw, so a failure below still uses it up.
        --_resumeCounter;
        registerResumeSessionTimer();
        setState(new ResumeSession(this));
        if (_protocolEventListener)
            _protocolEventListener->resumeSessionStartedEvent(_packetChannel);
    } catch (const Exception&) {
        UP_LOG(_platform, PLATFORM_LOG_WARNING, "[Protocol::decideOnResume]: exception handled");
        // The resume timer may already be registered if setState or the listener threw, so it is
        // stopped before giving up.
        stopTimer(_resumeSessionTimerId);
        giveUpSession();
    }
}

// The client passes a null id and reconnects the channel itself. The server passes the id of the
// peer's connect request and answers it with the stored version and session id, without
// renegotiating.
void Protocol::resumeSession(PacketChannel* channel, const JsonRpcID& id)
{
    if (_isClient) {
        if (!id.isNull()) {
            UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[Protocol::resumeSession] invalid jsonID in client module");
            throw ModuleError(MODULE_PROTOCOL, "jsonID should be zero for client", kFile, "resumeSession", __LINE__);
        }
        // The state leaves ResumeSession first, since that state throws on outgoing messages and
        // on channel-established events.
        _state->handleResumeSession();
        attachChannel(channel);
        unregisterTimer(static_cast<unsigned>(_resumeSessionTimerId));
        _resumeSessionTimerId = 0;
        if (_packetChannel)
            _packetChannel->connect();
        if (_platform)
            _lastPacketTime = _previousPacketTime = _platform->getCurrentTime();
        _missedAliveChecks = 0;
        registerAuthenticationTimer();
        _resuming = true;
        return;
    }

    if (id.isNull()) {
        UP_LOG(_platform, PLATFORM_LOG_VERBOSE, "[Protocol::resumeSession] invalid jsonID in server module");
        throw ModuleError(MODULE_PROTOCOL, "jsonID should not be zero for server", kFile, "resumeSession", __LINE__);
    }
    // Moves to Connecting before the reply is sent, since ResumeSession refuses outgoing messages.
    _state->handleResumeSession();
    attachChannel(channel);
    unregisterTimer(static_cast<unsigned>(_resumeSessionTimerId));
    _resumeSessionTimerId = 0;
    registerKeepAliveTimer();

    JsonMessage reply;
    reply.setMessageType(JSONRPC_RESULT);
    reply.setMethod(CONNECT_METHOD);
    reply.setRequestId(id);
    // The reply repeats the version and session id from the original accept; the peer's version
    // list is not consulted.
    Json::Value result = identityResult(_negotiatedVersion);
    result[CONNECT_SESSIONID] = _sessionId;
    reply.setResult(result);
    _state->handleOutgoingMessage(reply);
    UP_LOG(_platform, PLATFORM_LOG_DEBUG, "[Protocol::acceptConnect] : accept connect Reply sent");
}

// Allowed only in Idle; other states throw InvalidOperationError. The value is read by the next
// registerAuthenticationTimer.
unsigned Protocol::setAuthenticationTimeout(const unsigned& milliseconds)
{
    if (dynamic_cast<Idle*>(_state)) {
        _authenticationTimeout = milliseconds;
        return _authenticationTimeout;
    }
    UP_LOG(_platform, PLATFORM_LOG_WARNING,
           "[Protocol::setAuthenticationTimeout]: authentication timeout configuration allowed in Idle state only");
    throw InvalidOperationError(MODULE_PROTOCOL, "authentication timeout",
                                "authentication timeout configuration allowed in Idle state only", kFile,
                                "setAuthenticationTimeout", __LINE__);
}

} // namespace unifiedprotocol
