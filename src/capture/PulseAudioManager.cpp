/*
 * Finds the default output's monitor once in init and saves the recorder's source selection at
 * that moment. Switching selects the monitor, and recovering puts back that saved selection only
 * after a switch, so repeated recover calls do nothing.
 */
#include "capture/PulseAudioManager.h"

#include "capture/AudioRecorder.h"
#include "capture/CaptureLog.h"
#include "platform/pulse/PulseAudioRecorder.h"

void PulseAudioManager::init()
{
    CAPTURE_LOG(LogDebug) << "virtual void PulseAudioManager::init()";
    m_savedSource = aqrecorder_selected_source();
    int error = 0;
    m_loopback = PulseAudioRecorder::defaultOutputMonitor(&error);
    if (m_loopback.empty())
        CAPTURE_LOG(LogWarn) << "PulseAudioManager: no monitor of the default output (" << error
                             << "): sound cannot be shared";
}

bool PulseAudioManager::isSupportAudioProjection()
{
    return !m_loopback.empty();
}

bool PulseAudioManager::switchAudioDevice()
{
    CAPTURE_LOG(LogDebug) << "virtual bool PulseAudioManager::switchAudioDevice()";
    // Without a monitor found in init, the selection stays as it is and false is returned.
    if (!isSupportAudioProjection())
        return false;
    aqrecorder_select_source(m_loopback);
    m_switched = true;
    return true;
}

void PulseAudioManager::recoverAudioDevice()
{
    CAPTURE_LOG(LogDebug) << "virtual void PulseAudioManager::recoverAudioDevice()";
    if (!m_switched)
        return;
    aqrecorder_select_source(m_savedSource);
    m_switched = false;
}
