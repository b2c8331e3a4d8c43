/*
 * Drives a platform virtual display through an activate and restore cycle. The display object is
 * opened on first use unless the constructor was given one. Activation enables a kWidth x kHeight
 * display and keeps it only when exactly two displays are then listed. Restoration disables it
 * again. m_active records that this controller's own activation succeeded, so a repeated
 * activation returns at once and restoration does nothing without it.
 */
#include "capture/ExtendDisplayController.h"

#include "capture/CaptureLog.h"

ExtendDisplayController::ExtendDisplayController(std::shared_ptr<PlatformVirtualDisplay> display)
    : m_display(std::move(display))
{
}

ExtendDisplayController::~ExtendDisplayController() = default;

bool ExtendDisplayController::openDriver()
{
    // The opened object is kept even when it reports no support, so later calls reuse it instead
    // of opening again.
    if (!m_display)
        m_display = PlatformVirtualDisplay::open();
    if (!m_display || !m_display->supported()) {
        CAPTURE_LOG(LogWarn) << "No extend display driver.";
        return false;
    }
    CAPTURE_LOG(LogDebug) << "Have extend display driver.";
    return true;
}

bool ExtendDisplayController::HaveExtendDisplayDriver()
{
    if (!m_display)
        m_display = PlatformVirtualDisplay::open();
    return m_display && m_display->supported();
}

bool ExtendDisplayController::ActivateExtendDisplay()
{
    CAPTURE_LOG(LogDebug) << "bool ExtendDisplayController::ActivateExtendDisplay()";
    if (m_active)
        return true;
    if (!openDriver())
        return false;
    // Any non-zero result from enable counts as failure; nothing needs undoing then.
    const int enabled = m_display->enable(kWidth, kHeight);
    if (enabled != 0) {
        CAPTURE_LOG(LogWarn) << "ExtendDisplayController: the virtual display could not be added (" << enabled << ")";
        return false;
    }
    // Exactly two listed displays is the only accepted outcome; any other count disables the
    // display again before returning false.
    const size_t count = m_display->displays().size();
    if (count != 2) {
        if (count < 2)
            CAPTURE_LOG(LogWarn) << "No secondary display detected.";
        else
            CAPTURE_LOG(LogWarn) << "Cannot handle more than 2 displays at this time. " << int(count)
                                 << " displays detected.";
        // Not usable: the desktop goes back to what it was.
        m_display->disable();
        return false;
    }
    m_active = true;
    return true;
}

bool ExtendDisplayController::RestoreDisplaySetting()
{
    CAPTURE_LOG(LogDebug) << "bool ExtendDisplayController::RestoreDisplaySetting()";
    // Only undoes what this controller enabled; without a successful activation it returns false
    // and leaves the desktop untouched.
    if (!m_active)
        return false;
    m_display->disable();
    m_active = false;
    return true;
}

bool ExtendDisplayController::IsExtendDisplay()
{
    if (!m_active)
        return false;
    // The display list is read afresh on each call, so a change after activation shows up here.
    return m_display->displays().size() == 2;
}
