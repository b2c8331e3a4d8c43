/*
 * Keeps an extended display as a virtual monitor asked of the screen-cast portal, placed right of
 * the main display whose size comes from the main portal session. enable() checks that the portal
 * offers virtual sources and records the wanted size; the next session() call creates the
 * monitor's PortalSession, and disable() takes that session out and ends it. displays() reports
 * the main area and, while the monitor is wanted and its session not ended, the virtual area
 * beside it. One mutex guards the wanted flag, the session and the size.
 */
#include "platform/portal/PortalVirtualDisplay.h"

#include "common/ICLoggerModel.h"
#include "common/ProcessShared.h"
#include "platform/portal/PortalSession.h"

namespace
{
ICLoggerStream log(ICLoggerModel::ICLoggerModelLogLevel level)
{
    return ICLoggerModel::smfGetInstance()->mfLog(level);
}

// Pending counts as live, so a monitor still waiting for the presenter stays listed.
bool live(PortalSession::State state)
{
    return state == PortalSession::State::Pending || state == PortalSession::State::Ready;
}
} // namespace

PortalVirtualDisplay::PortalVirtualDisplay(std::shared_ptr<PortalSession> main, Options options)
    : m_main(PortalSession::fixedSource(std::move(main))), m_options(std::move(options))
{
}

PortalVirtualDisplay::PortalVirtualDisplay(PortalSession::Source main, Options options)
    : m_main(std::move(main)), m_options(std::move(options))
{
}

namespace
{
// Holds a session, like the session's own slot.
ProcessShared<PortalVirtualDisplay>& sharedDisplay()
{
    // Initialised once on first call; C++ makes that initialisation thread-safe.
    static ProcessShared<PortalVirtualDisplay>& shared = ProcessShared<PortalVirtualDisplay>::make();
    return shared;
}
} // namespace

void PortalVirtualDisplay::endShared()
{
    sharedDisplay().end();
}

std::shared_ptr<PortalVirtualDisplay> PortalVirtualDisplay::shared()
{
    ProcessShared<PortalVirtualDisplay>& s = sharedDisplay();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<PortalVirtualDisplay>& display = s.object;
    // Follows the main session, which only a share starts.
    if (!display)
        display = std::make_shared<PortalVirtualDisplay>(PortalSession::processSource(), Options());
    return display;
}

bool PortalVirtualDisplay::supported()
{
    // A bit test on the offered types: for example 5 (monitor and virtual) & 4 is non-zero, so
    // supported.
    return (PortalSession::availableSourceTypes(m_options.busAddress) & PortalSession::kSourceVirtual) != 0;
}

std::shared_ptr<PortalSession> PortalVirtualDisplay::session()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Created under the lock so two concurrent callers cannot each start a session and ask the
    // presenter twice; input is left off because this session only captures.
    if (m_wanted && !m_session) {
        PortalSession::Options options;
        options.busAddress = m_options.busAddress;
        options.withInput = false;
        options.sourceType = PortalSession::kSourceVirtual;
        options.callTimeout = m_options.callTimeout;
        options.answerTimeout = m_options.answerTimeout;
        m_session = std::make_shared<PortalSession>(options);
        log(ICLoggerModel::LogInfo) << "PortalVirtualDisplay: virtual monitor asked for";
    }
    // A refused, closed or failed session stays in m_session but is returned as null, which lets
    // enable() replace it.
    return m_session && live(m_session->state()) ? m_session : nullptr;
}

int PortalVirtualDisplay::enable(int width, int height)
{
    // A non-positive size is rejected before the portal is queried.
    if (width <= 0 || height <= 0)
        return kErrorUnsupported;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Already wanted and not ended: the call succeeds without change, so the size of a
        // repeated call is ignored.
        if (m_wanted && (!m_session || live(m_session->state())))
            return 0;
    }
    // The portal query runs outside the lock.
    if (!supported()) {
        log(ICLoggerModel::LogWarn) << "PortalVirtualDisplay: the screen-cast portal offers no virtual monitor";
        return kErrorUnsupported;
    }
    // Declared before the lock, so the replaced session is released after the lock is dropped.
    std::shared_ptr<PortalSession> ended;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A refused or closed monitor is asked for again.
    ended.swap(m_session);
    m_wanted = true;
    m_width = width;
    m_height = height;
    return 0;
}

bool PortalVirtualDisplay::disable()
{
    std::shared_ptr<PortalSession> session;
    bool wanted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session.swap(m_session);
        wanted = m_wanted;
        m_wanted = false;
    }
    // Ending the session removes the monitor from the desktop; a stream that
    // still holds the session stops with it.
    if (session)
        session->end();
    // Tells whether the display had been enabled.
    return wanted;
}

std::vector<DisplayArea> PortalVirtualDisplay::displays()
{
    std::vector<DisplayArea> result;
    DisplayArea main;
    main.id = kMainId;
    // false never starts the main session; with none, the main size stays 0.
    const std::shared_ptr<PortalSession> mainSession = m_main(false);
    const auto mainStreams = mainSession ? mainSession->streams() : std::vector<PortalSession::Stream>();
    if (!mainStreams.empty()) {
        main.width = mainStreams.front().width;
        main.height = mainStreams.front().height;
    }
    result.push_back(main);
    std::shared_ptr<PortalSession> session;
    bool wanted = false;
    int width = 0, height = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        session = m_session;
        wanted = m_wanted;
        width = m_width;
        height = m_height;
    }
    // Wanted and not yet asked for counts: sharing asks for it.
    if (!wanted || (session && !live(session->state())))
        return result;
    // The virtual session's own stream size replaces the asked-for size once both sides are
    // positive; until then the asked size stands.
    const auto streams = session ? session->streams() : std::vector<PortalSession::Stream>();
    if (!streams.empty() && streams.front().width > 0 && streams.front().height > 0) {
        width = streams.front().width;
        height = streams.front().height;
    }
    // Example: main stream 2560x1440 and enable(1920, 1080) give the virtual area at x = main.x +
    // 2560, y 0, size 1920x1080.
    result.push_back({kVirtualId, main.x + main.width, 0, width, height});
    return result;
}
