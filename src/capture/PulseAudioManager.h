#pragma once

#include "capture/AudioManager.h"

#include <string>

// The played sound is the monitor source of the default output
// ("<default sink>.monitor"): switching selects it as the recorder's source,
// so the user's own output and input settings are never touched, and
// restoring returns the recorder to the selection it had before.
class PulseAudioManager : public AudioManager
{
public:
    PulseAudioManager() = default;
    virtual ~PulseAudioManager() = default;

    void init() override;
    bool isSupportAudioProjection() override;
    bool switchAudioDevice() override;
    void recoverAudioDevice() override;

    // The monitor found by init(); empty when there is none.
    const std::string& loopbackSource() const { return m_loopback; }

private:
    std::string m_loopback;
    std::string m_savedSource;
    bool m_switched = false;
};
