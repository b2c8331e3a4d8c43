/*
 * Wraps a queue timer id in a handle that cancels it through a weak reference, and turns a period
 * in seconds into whole milliseconds for the queue.
 */
#include "engine/DispatchTimer.h"

#include <cmath>

namespace
{
// About thirty years: anything longer is a mistake, not a timer.
constexpr double kMaxSeconds = 1e9;
} // namespace

void DispatchTimer::cancel()
{
    if (std::shared_ptr<DispatchQueue> queue = m_queue.lock())
        queue->cancelTimer(m_id);
}

std::shared_ptr<DispatchTimer> CreateDispatchTimer(double seconds, const std::shared_ptr<DispatchQueue>& queue,
                                                   DispatchQueue::Block block)
{
    // The negated comparison also rejects NaN, which fails every comparison.
    if (!queue || !(seconds > 0) || !std::isfinite(seconds) || seconds > kMaxSeconds)
        return nullptr;
    // Rounded to the nearest millisecond: 1.5 s gives 1500, while 0.0004 s gives 0, which addTimer
    // refuses, so the caller gets null.
    const auto ms = static_cast<uint64_t>(std::llround(seconds * 1000.0));
    const DispatchQueue::TimerId id = queue->addTimer(ms, std::move(block));
    if (id == 0)
        return nullptr;
    return std::make_shared<DispatchTimer>(queue, id);
}

void cancelDispatchedTimer(const std::shared_ptr<DispatchTimer>& timer)
{
    if (timer)
        timer->cancel();
}
