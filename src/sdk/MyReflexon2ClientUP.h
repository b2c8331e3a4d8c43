#pragma once

#include "sdk/unified/Reflexon2ClientUP.h"

#include <atomic>

namespace Reflexon2
{

class Reflexon2ClientAll;

// The unified-protocol client as the client facade uses it: a connecting
// flag for the protocol race, and the receiver's events sent on to the facade.
class MyReflexon2ClientUP : public Reflexon2ClientUP
{
public:
    explicit MyReflexon2ClientUP(Reflexon2ClientAll* owner);
    ~MyReflexon2ClientUP() override;

    int Connect(const char* host, int port, int timeout) override;
    bool IsConnecting() override;
    void OnThumbnailRegistered(bool registered, unsigned a, unsigned b, unsigned c) override;
    void OnModerationStateChanged(bool enabled) override;
    bool OnRequestNewStream(int streamId, StreamGenderTypeEnum gender, bool audio, bool video) override;
    void OnConnectClose() override;

private:
    Reflexon2ClientAll* const m_owner;
    std::atomic<bool> m_connecting{false};
};

} // namespace Reflexon2
