/*
 * After losing its channel, the engine waits in this state. Traffic from the old channel is
 * dropped, while sending and channel events throw. The wait ends when resumeSession arrives,
 * moving a client to Idle and a server to Connecting, or when the single-shot resume timer fires,
 * which completes the session, frees its resources and informs the listener.
 */
#include "unifiedprotocol/core/ResumeSession.h"

#include "common/unifiedprotocol/Exception.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "unifiedprotocol/core/Completed.h"
#include "unifiedprotocol/core/Connecting.h"
#include "unifiedprotocol/core/Idle.h"
#include "unifiedprotocol/core/Platform.h"
#include "unifiedprotocol/core/Protocol.h"

namespace unifiedprotocol
{

namespace
{
const char* const kFile = "resumesession";
}

void ResumeSession::handleIncomingMessage(JsonMessage&, char*, unsigned)
{
    // Messages of the lost channel are dropped while the session waits.
}

void ResumeSession::handleOutgoingMessage(JsonMessage&, char*, unsigned)
{
    throw Exception("Invalid state: " + name + " to send message.", kFile, "handleOutgoingMessage", __LINE__);
}

void ResumeSession::handleChannelEstablished()
{
    throw Exception("Invalid state: " + name + " to channel Establish", kFile, "handleChannelEstablished", __LINE__);
}

void ResumeSession::handleChannelDisconnected()
{
    throw Exception("Invalid state: " + name + " to get channel disconnect", kFile, "handleChannelDisconnected",
                    __LINE__);
}

void ResumeSession::handleResumeSession()
{
    // Only switches state; Protocol::resumeSession attaches the channel and handles the timers
    // after this returns.
    Protocol* p = protocol;
    if (p->isClient())
        p->setState(new Idle(p));
    else
        p->setState(new Connecting(p));
}

void ResumeSession::handleResumeSessionTimeout()
{
    Protocol* p = protocol;
    if (p->getPlatform())
        p->getPlatform()->log(Platform::PLATFORM_LOG_WARNING, "[ResumeSession::handleResumeSessionTimeout]");
    // Unlike giveUpSession, this reports resumeSessionClosedEvent rather than channelClosedEvent.
    p->setState(new Completed(p));
    p->cleanupResources();
    if (p->getEventListener())
        p->getEventListener()->resumeSessionClosedEvent();
}

} // namespace unifiedprotocol
