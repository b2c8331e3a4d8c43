/*
 * Adds a connecting flag around the first-generation connect and passes the receiver's events on
 * to the client facade.
 */
#include "sdk/MyReflexon2ClientToV1.h"

#include "sdk/Reflexon2ClientAll.h"

namespace Reflexon2
{

MyReflexon2ClientToV1::MyReflexon2ClientToV1(Reflexon2ClientAll* owner) : m_owner(owner)
{
}

MyReflexon2ClientToV1::~MyReflexon2ClientToV1()
{
    // The command client's threads call the overrides below.
    Command().CloseConnect();
}

int MyReflexon2ClientToV1::Connect(const char* host, int port, int timeout)
{
    // The flag is true only while the blocking base Connect runs, so other threads can see an
    // attempt in progress; it is cleared whatever the result.
    m_connecting = true;
    const int result = Reflexon2ClientToV1::Connect(host, port, timeout);
    m_connecting = false;
    return result;
}

bool MyReflexon2ClientToV1::IsConnecting()
{
    return m_connecting.load();
}

bool MyReflexon2ClientToV1::OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video)
{
    return m_owner->OnRequestNewStream(streamId, gender, audio, video);
}

void MyReflexon2ClientToV1::OnConnectClose()
{
    // Base close handling runs first, then the facade is told.
    Reflexon2ClientToV1::OnConnectClose();
    m_owner->OnConnectClose();
}

void MyReflexon2ClientToV1::OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply)
{
    // Only the facade handles the message; the base's OnForwardMessage is not called.
    m_owner->OnForwardMessage(id, size, data, reply);
}

} // namespace Reflexon2
