#pragma once

#include "common/KSErrorHandler.h"
#include "common/reflexon2/PointerParamType.h"
#include "common/reflexon2/Reflexon2Enums.h"

namespace Reflexon2
{

// Root of every stream of every protocol generation: the stream id, the
// gender (1 sending, 2 receiving, 200 not set) and the operations that all
// streams answer. Held once, as a virtual base, by every stream.
class ScreenStreamBase : public virtual KSErrorHandler
{
public:
    ScreenStreamBase() = default;
    ~ScreenStreamBase() override = default;

    virtual void SetStreamID(int id) { m_streamId = id; }
    virtual int GetStreamID() { return m_streamId; }
    virtual int Stop(unsigned long timeout) = 0;
    virtual int Pause() = 0;
    virtual int Resume() = 0;
    virtual bool IsVideoConnected() = 0;
    virtual bool IsAudioConnected() = 0;
    virtual int SendPointerNotification(PointerParamType param) = 0;
    virtual void CloseStream() = 0;
    virtual StreamGenderTypeEnum GetGenderType() { return m_gender; }
    virtual int OnStop() = 0;
    virtual int OnPause() = 0;
    virtual int OnResume() = 0;
    virtual void OnDisconnect() = 0;
    virtual void OnVideoDisconnect() = 0;
    virtual void OnAudioDisconnect() = 0;
    virtual int OnPointerNotification(PointerParamType param) = 0;
    virtual void SetGenderType(StreamGenderTypeEnum gender) { m_gender = gender; }

private:
    int m_streamId = 0;
    StreamGenderTypeEnum m_gender = STREAM_GENDER_NONE;
};

} // namespace Reflexon2
