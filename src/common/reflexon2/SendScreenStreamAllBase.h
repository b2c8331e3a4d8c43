#pragma once

#include "common/reflexon2/RemoteSendScreenStreamBase.h"
#include "common/reflexon2/ThumbnailSendStreamBase.h"

namespace Reflexon2
{

// Everything a sending stream can do on any generation: the form of the
// SDK's send-stream facade.
class SendScreenStreamAllBase : public virtual SendScreenStreamBase,
                                public virtual ThumbnailSendStreamBase,
                                public virtual RemoteSendScreenStreamBase
{
public:
    ~SendScreenStreamAllBase() override = default;
};

} // namespace Reflexon2
