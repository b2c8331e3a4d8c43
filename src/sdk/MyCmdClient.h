#pragma once

#include "legacy/CmdClient.h"

namespace Reflexon2
{

class Reflexon2ClientToV1;

// The legacy command client of a first-generation adaptor: the receiver's
// image-play, refresh and forwarded-message events and the loss of the
// connection go on to the adaptor after the command client's own handling.
class MyCmdClient : public CmdClient
{
public:
    explicit MyCmdClient(Reflexon2ClientToV1* owner);
    ~MyCmdClient() override;

    void OnConnectClose() override;
    int OnStartPlayImage(unsigned char* param) override;
    int OnStopPlayImage(unsigned char* param) override;
    int OnRefreshScreen(char* body) override;
    void OnForwardMessage(int id, unsigned long length, const char* data, std::string& reply) override;

private:
    Reflexon2ClientToV1* const m_owner;
};

} // namespace Reflexon2
