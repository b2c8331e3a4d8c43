#pragma once

#include "legacy/CmdClient.h"

namespace Reflexon2
{

class Reflexon2ClientToV1;

// The legacy command client of a first-generation adaptor: the receiver's
// image-play, refresh and forwarded-message events and the loss of the
// connection go on to the adaptor after the command client's own handling;
// the receiver's remote input goes to the adaptor alone.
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
    int OnKeyboardCommand(char* body) override;
    int OnMouseCommand(char* body) override;
    void OnTouchEvent(unsigned char id, unsigned short x, unsigned short y, unsigned char type) override;
    int OnStringInput(char* body) override;
    // AES-128 in ECB mode with the login key of the settings, enciphering in
    // place whatever the direction; whole 16-byte blocks only.
    void Crypt(int direction, char* data, unsigned long length) override;

private:
    Reflexon2ClientToV1* const m_owner;
};

} // namespace Reflexon2
