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
    ProtocolBase::OnConnectClose();
    // Last: the owner may destroy this sender with its stream from the report.
    m_owner->ReportAudioLoss();
}

} // namespace Reflexon2
