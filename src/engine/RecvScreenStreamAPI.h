#pragma once

#include "sdk/RecvScreenStreamAll.h"

#include <QObject>

#include <atomic>

namespace Reflexon2
{

// One receive stream: forwards its commands to the SDK facade and keeps the
// stream's status (200 closed, 1 stopped, 2 started, 3 paused).
class RecvScreenStreamAPI : public QObject, public RecvScreenStreamAll
{
    Q_OBJECT
public:
    RecvScreenStreamAPI() = default;
    ~RecvScreenStreamAPI() override;

    int Start(ScreenParamType* param) override;
    int Stop(unsigned long timeoutMs) override;
    int Pause() override;
    int Resume() override;
    void CloseStream() override;
    int SendKeyboardStringNotification(std::string) override { return 0; }

    bool OnStart(ScreenParamType* param, LayoutActionTypeEnum layout) override;
    int OnStop() override;
    int OnPause() override;
    int OnResume() override;
    void OnDisconnect() override;
    int OnPointerNotification(PointerParamType param) override;

    int status() const { return mStatus.load(); }

private:
    std::atomic<int> mStatus{200};
};

} // namespace Reflexon2
