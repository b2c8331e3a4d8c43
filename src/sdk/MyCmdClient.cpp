#include "sdk/MyCmdClient.h"

#include "sdk/Reflexon2ClientToV1.h"

namespace Reflexon2
{

MyCmdClient::MyCmdClient(Reflexon2ClientToV1* owner) : m_owner(owner) {}

MyCmdClient::~MyCmdClient()
{
    // The engine's threads call the overrides below.
    StopThreads();
}

void MyCmdClient::OnConnectClose()
{
    CmdClient::OnConnectClose();
    m_owner->OnConnectClose();
}

int MyCmdClient::OnStartPlayImage(unsigned char* param)
{
    const int result = CmdClient::OnStartPlayImage(param);
    m_owner->OnStartPlayImage(param);
    return result;
}

int MyCmdClient::OnStopPlayImage(unsigned char* param)
{
    CmdClient::OnStopPlayImage(param);
    m_owner->OnStopPlayImage(param);
    return 1;
}

int MyCmdClient::OnRefreshScreen(char* body)
{
    const int result = CmdClient::OnRefreshScreen(body);
    m_owner->OnRequestFullFrame();
    return result;
}

void MyCmdClient::OnForwardMessage(int id, unsigned long length, const char* data, std::string& reply)
{
    CmdClient::OnForwardMessage(id, length, data, reply);
    m_owner->OnForwardMessage(id, length, data, reply);
}

} // namespace Reflexon2
