#pragma once

#include "mirroring/RecvScreenStream.h"

namespace Reflexon2
{

class RecvScreenStreamAll;

// The native receive stream inside a receive-stream facade; its start, stop
// and pointer events reach the facade.
class MyRecvScreenStreamToV2 : public RecvScreenStream
{
public:
    explicit MyRecvScreenStreamToV2(RecvScreenStreamAll* owner);
    ~MyRecvScreenStreamToV2() override;

    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int OnStop() override;
    int OnPointerNotification(PointerParamType param) override;

private:
    RecvScreenStreamAll* const m_owner;
};

} // namespace Reflexon2
