/*
 * Adds a connecting flag around the unified-protocol connect and passes thumbnail, moderation,
 * stream-request and close events straight to the client facade.
 */
#include "sdk/MyReflexon2ClientUP.h"

#include "sdk/Reflexon2ClientAll.h"

namespace Reflexon2
{

MyReflexon2ClientUP::MyReflexon2ClientUP(Reflexon2ClientAll* owner) : m_owner(owner)
{
}

MyReflexon2ClientUP::~MyReflexon2ClientUP()
{
    // The session's threads call the overrides below; they end here, not in
    // the base destructor.
    ReleaseSession();
}

int MyReflexon2ClientUP::Connect(const char* host, int port, int timeout)
{
    // The flag is set for exactly the span of the blocking base Connect, success or failure, and
    // IsConnecting reads it atomically from any thread.
    m_connecting = true;
    const int result = Reflexon2ClientUP::Connect(host, port, timeout);
    m_connecting = false;
    return result;
}

bool MyReflexon2ClientUP::IsConnecting()
{
    return m_connecting.load();
}

void MyReflexon2ClientUP::OnThumbnailRegistered(bool registered, unsigned a, unsigned b, unsigned c)
{
    m_owner->OnThumbnailRegistered(registered, a, b, c);
}

void MyReflexon2ClientUP::OnModerationStateChanged(bool enabled)
{
    m_owner->OnModerationStateChanged(enabled);
}

bool MyReflexon2ClientUP::OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video)
{
    return m_owner->OnRequestNewStream(streamId, gender, audio, video);
}

void MyReflexon2ClientUP::OnConnectClose()
{
    // No base close handler runs here; only the facade is told.
    m_owner->OnConnectClose();
}

} // namespace Reflexon2
