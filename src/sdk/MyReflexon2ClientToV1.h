#pragma once

#include "sdk/Reflexon2ClientToV1.h"

#include <atomic>

namespace Reflexon2
{

class Reflexon2ClientAll;

// The first-generation client as the client facade uses it: a connecting
// flag for the protocol race, and the receiver's events sent on to the facade.
class MyReflexon2ClientToV1 : public Reflexon2ClientToV1
{
public:
    explicit MyReflexon2ClientToV1(Reflexon2ClientAll* owner);
    ~MyReflexon2ClientToV1() override;

    int Connect(const char* host, int port, int timeout) override;
    bool IsConnecting() override;
    bool OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video) override;
    void OnConnectClose() override;
    void OnForwardMessage(int id, unsigned long size, const char* data, std::string& reply) override;

private:
    Reflexon2ClientAll* const m_owner;
    std::atomic<bool> m_connecting{false};
};

} // namespace Reflexon2
