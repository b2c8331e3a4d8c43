#pragma once

#include "legacy/IBSender.h"

namespace Reflexon2
{

class SendScreenStreamToV1;

// The image-block sender of a first-generation send stream; a lost image
// connection reaches the stream.
class MyIBSender : public IBSender
{
public:
    explicit MyIBSender(SendScreenStreamToV1* owner);
    ~MyIBSender() override;

    void OnConnectClose() override;

private:
    SendScreenStreamToV1* const m_owner;
};

} // namespace Reflexon2
