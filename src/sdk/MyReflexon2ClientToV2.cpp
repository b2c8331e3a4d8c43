#include "sdk/MyReflexon2ClientToV2.h"

#include "common/ConnectionThreads.h"
#include "sdk/ClientAdaptorToV2.h"

namespace Reflexon2
{

MyReflexon2ClientToV2::MyReflexon2ClientToV2(ClientAdaptorToV2* adaptor) : m_adaptor(adaptor)
{
}

MyReflexon2ClientToV2::~MyReflexon2ClientToV2()
{
    // No thread of the connection may call the overrides below once this
    // part is gone.
    Disconnect();
    JoinRpcThreads();
}

bool MyReflexon2ClientToV2::OnRequestNewStream(int id, StreamGenderTypeEnum gender, bool audio, bool video)
{
    Reflexon2ClientToV2::OnRequestNewStream(id, gender, audio, video);
    return m_adaptor->OnRequestNewStream(id, gender, audio, video);
}

void MyReflexon2ClientToV2::OnDisconnect()
{
    m_adaptor->OnConnectClose();
    // The owner may have destroyed or reconnected this client from there.
    if (ConnectionThreads::MustLeave())
        return;
    Reflexon2ClientToV2::OnDisconnect();
}

void MyReflexon2ClientToV2::OnForwardMessage(int id, unsigned long size, const char* data)
{
    Reflexon2ClientToV2::OnForwardMessage(id, size, data);
    std::string reply;
    m_adaptor->OnForwardMessage(id, size, data, reply);
}

} // namespace Reflexon2
