#pragma once

#include "mirroring/ScreenParamType.h"
#include "mirroring/ScreenStream.h"

namespace Reflexon2
{

// A screen stream in the sending direction. The receiver's requests arrive
// here through the command connection's routing; these defaults start and
// stop the connections and refuse the rest.
class SendScreenStream : public ScreenStream
{
public:
    SendScreenStream();
    ~SendScreenStream() override;

    virtual bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout);
    int OnStop() override;
    virtual bool OnRequestFullFrame();
    virtual bool OnRequestChangeScreenParam(ScreenParamType param);
    virtual bool OnRequestMute(bool mute);
    virtual int OnRequestThumbnail(VideoParamType param);
    virtual void OnStopThumbnail();
};

} // namespace Reflexon2
