#pragma once

#include "mirroring/Reflexon2ClientToV2.h"

namespace Reflexon2
{

class ClientAdaptorToV2;

// The native client as the native adaptor owns it: its stream requests and
// its loss of connection reach the adaptor, and through it the facade.
class MyReflexon2ClientToV2 : public Reflexon2ClientToV2
{
public:
    explicit MyReflexon2ClientToV2(ClientAdaptorToV2* adaptor);
    ~MyReflexon2ClientToV2() override;

    bool OnRequestNewStream(int id, StreamGenderTypeEnum gender, bool audio, bool video) override;
    // The facade hears of the loss before the streams are told.
    void OnDisconnect() override;
    void OnForwardMessage(int id, unsigned long size, const char* data) override;

private:
    ClientAdaptorToV2* const m_adaptor;
};

} // namespace Reflexon2
