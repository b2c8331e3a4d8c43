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
    // Closes the connection and ends its threads (a close thread that calls
    // this is let go): no report reaches the owner afterwards.
    void Detach() { StopThreads(); }

private:
    SendScreenStreamToV1* const m_owner;
};

} // namespace Reflexon2
