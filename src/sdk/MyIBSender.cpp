#include "sdk/MyIBSender.h"

#include "sdk/SendScreenStreamToV1.h"

namespace Reflexon2
{

MyIBSender::MyIBSender(SendScreenStreamToV1* owner) : m_owner(owner) {}

MyIBSender::~MyIBSender()
{
    StopThreads();
}

void MyIBSender::OnConnectClose()
{
    m_owner->OnVideoDisconnect();
    ProtocolBase::OnConnectClose();
}

} // namespace Reflexon2
