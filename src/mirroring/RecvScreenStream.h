#pragma once

#include "mirroring/ScreenParamType.h"
#include "mirroring/ScreenStream.h"

namespace Reflexon2
{

// A screen stream in the receiving direction; the defaults start and stop
// the connections and refuse layout changes.
class RecvScreenStream : public ScreenStream
{
public:
    RecvScreenStream();
    ~RecvScreenStream() override;

    virtual bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout);
    int OnStop() override;
    virtual int OnSetRetransmit(bool enable);
    virtual bool OnChangeLayout(LayoutActionTypeEnum layout);
    virtual void OnScreenParamChanged(ScreenParamType param);
    virtual int OnVolumeNotification(unsigned short volume);
};

} // namespace Reflexon2
