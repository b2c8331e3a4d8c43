#pragma once

#include "common/reflexon2/SendScreenStreamBase.h"
#include "common/reflexon2/ThumbnailStreamBase.h"
#include "common/reflexon2/VideoParamType.h"

namespace Reflexon2
{

class VideoFrame;

// A sending stream that sends thumbnails when the receiver asks for them.
class ThumbnailSendStreamBase : public virtual ThumbnailStreamBase, public virtual SendScreenStreamBase
{
public:
    ~ThumbnailSendStreamBase() override = default;

    using SendScreenStreamBase::SendThumbnail;
    virtual int SendThumbnail(const VideoFrame* frame) = 0;
    virtual bool OnRequestThumbnail(VideoParamType param) = 0;
    virtual void OnStopThumbnail() = 0;
};

} // namespace Reflexon2
