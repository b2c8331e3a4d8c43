#include "sdk/MyAudioProto.h"

#include "sdk/SendScreenStreamToV1.h"

namespace Reflexon2
{

MyAudioProto::MyAudioProto(SendScreenStreamToV1* owner) : m_owner(owner)
{
}

MyAudioProto::~MyAudioProto()
{
    // The engine's threads call the override below.
    StopThreads();
}

void MyAudioProto::OnConnectClose()
{
    m_owner->OnAudioDisconnect();
    ProtocolBase::OnConnectClose();
}

} // namespace Reflexon2
