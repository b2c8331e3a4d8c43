#pragma once

#include "legacy/AudioProto.h"

namespace Reflexon2
{

class SendScreenStreamToV1;

// The audio sender of a first-generation send stream; a lost audio
// connection reaches the stream.
class MyAudioProto : public AudioProto
{
public:
    explicit MyAudioProto(SendScreenStreamToV1* owner);
    ~MyAudioProto() override;

    void OnConnectClose() override;

private:
    SendScreenStreamToV1* const m_owner;
};

} // namespace Reflexon2
