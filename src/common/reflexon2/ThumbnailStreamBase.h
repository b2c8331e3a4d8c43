#pragma once

#include "common/reflexon2/ScreenStreamBase.h"

namespace Reflexon2
{

// A stream that also carries thumbnails (they travel with its video).
class ThumbnailStreamBase : public virtual ScreenStreamBase
{
public:
    ~ThumbnailStreamBase() override = default;

    virtual bool IsThumbnailConnected() = 0;
    virtual void OnThumbnailDisconnect() = 0;
};

} // namespace Reflexon2
