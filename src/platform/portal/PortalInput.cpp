/*
 * Turns the platform input calls into remote-desktop portal notifications on whichever session
 * m_source yields at the moment of the call. A global position is mapped onto the stream whose
 * rectangle holds it and sent as absolute motion local to that stream. Buttons become evdev codes,
 * scroll lines become discrete wheel steps and text is typed as keysym press and release pairs.
 * The portal reports no pointer position, so the last position sent is kept under m_mutex and
 * returned by pointerPosition().
 */
#include "platform/portal/PortalInput.h"

#include "platform/Keysyms.h"
#include "platform/portal/PortalSession.h"

#include <algorithm>

namespace
{
// Linux input event codes of the buttons.
constexpr int kBtnLeft = 0x110;
constexpr int kBtnRight = 0x111;
// As in the X11 backend: one wheel step scrolls about three lines, and one
// call sends at most a hundred steps.
constexpr int kLinesPerWheelStep = 3;
constexpr int kMaxWheelSteps = 100;
} // namespace

// Wraps a fixed session in a source that returns it on every call; a null session therefore fails
// every call.
PortalInput::PortalInput(std::shared_ptr<PortalSession> session)
    : m_source([session = std::move(session)] { return session; })
{
}

PortalInput::PortalInput(SessionSource source) : m_source(std::move(source))
{
}

std::vector<PlatformInput::DisplayArea> PortalInput::displays()
{
    std::vector<DisplayArea> result;
    const std::shared_ptr<PortalSession> portal = session();
    if (!portal)
        return result;
    // IDs count from 1 in the portal's stream order.
    uint32_t id = 1;
    for (const PortalSession::Stream& s : portal->streams())
        result.push_back({id++, s.x, s.y, s.width, s.height});
    return result;
}

bool PortalInput::pointerPosition(int& x, int& y)
{
    const std::shared_ptr<PortalSession> portal = session();
    if (!portal || portal->state() != PortalSession::State::Ready)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Before any move, the position is the centre of the first stream: a 1920x1080 stream at (0,0)
    // gives (960,540).
    if (!m_havePosition) {
        // displays() does not take m_mutex, so calling it while holding the lock does not
        // deadlock.
        const std::vector<DisplayArea> areas = displays();
        if (areas.empty())
            return false;
        m_x = areas.front().x + areas.front().width / 2;
        m_y = areas.front().y + areas.front().height / 2;
        m_havePosition = true;
    }
    x = m_x;
    y = m_y;
    return true;
}

bool PortalInput::movePointer(int x, int y)
{
    const std::shared_ptr<PortalSession> portal = session();
    if (!portal)
        return false;
    const std::vector<PortalSession::Stream> streams = portal->streams();
    if (streams.empty())
        return false;
    // Motion is relative to one stream: the one under the position, else the
    // main one with the position kept inside it.
    const PortalSession::Stream* target = &streams.front();
    // When rectangles overlap, the last stream containing the point wins; when none contains it,
    // the first stream is used.
    for (const PortalSession::Stream& s : streams)
        if (x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height)
            target = &s;
    // A point outside every stream is clamped to the first stream's edges: x=-50 on a stream at x
    // 0 gives local 0, and x=5000 on a stream 1920 wide gives 1919. The max with 0 keeps a
    // zero-sized stream from handing clamp an inverted range.
    const int localX = std::clamp(x - target->x, 0, std::max(target->width - 1, 0));
    const int localY = std::clamp(y - target->y, 0, std::max(target->height - 1, 0));
    if (!portal->notifyPointerMotionAbsolute(target->nodeId, localX, localY))
        return false;
    // The stored position changes only after the portal accepted the motion, and it is the clamped
    // point rather than the one asked for.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_x = target->x + localX;
    m_y = target->y + localY;
    m_havePosition = true;
    return true;
}

bool PortalInput::button(Button button, bool down)
{
    const std::shared_ptr<PortalSession> portal = session();
    // Every button other than ButtonRight is sent as the left button.
    return portal && portal->notifyPointerButton(button == ButtonRight ? kBtnRight : kBtnLeft, down);
}

bool PortalInput::scroll(int lines)
{
    if (lines == 0)
        return true;
    // Lines become wheel steps of three, with at least 1 and at most 100 steps: 1 or 2 lines give
    // 1 step, 7 lines give 2, and 1000 lines give 100.
    const int steps = std::clamp(std::abs(lines) / kLinesPerWheelStep, 1, kMaxWheelSteps);
    // Positive lines scroll up; the portal's positive steps scroll down.
    const std::shared_ptr<PortalSession> portal = session();
    return portal && portal->notifyPointerAxisDiscrete(lines > 0 ? -steps : steps);
}

bool PortalInput::key(uint32_t keysym, bool down)
{
    const std::shared_ptr<PortalSession> portal = session();
    return portal && portal->notifyKeyboardKeysym(keysym, down);
}

bool PortalInput::typeText(const std::u16string& text)
{
    const std::shared_ptr<PortalSession> portal = session();
    if (!portal)
        return false;
    // Each keysym is pressed and then released. The release is sent only if the press was
    // accepted, and the callback's result tells typeUtf16 whether both went out.
    return typeUtf16(text, [&portal](uint32_t keysym) {
        return portal->notifyKeyboardKeysym(keysym, true) && portal->notifyKeyboardKeysym(keysym, false);
    });
}
