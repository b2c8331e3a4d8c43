#pragma once

#include "engine/DispatchQueue.h"

#include <memory>

// A repeating timer on a DispatchQueue. It keeps firing until cancelled; the
// queue is not kept alive by it (a stopped or destroyed queue fires nothing).
class DispatchTimer
{
public:
    DispatchTimer(std::weak_ptr<DispatchQueue> queue, DispatchQueue::TimerId id) : m_queue(std::move(queue)), m_id(id)
    {
    }
    ~DispatchTimer() = default;

    void cancel();

private:
    std::weak_ptr<DispatchQueue> m_queue;
    DispatchQueue::TimerId m_id;
};

// A timer that first fires `seconds` from now and then every `seconds` on the
// queue; null when the queue is missing or stopped or the interval is not a
// positive number of milliseconds.
std::shared_ptr<DispatchTimer> CreateDispatchTimer(double seconds, const std::shared_ptr<DispatchQueue>& queue,
                                                   DispatchQueue::Block block);
// Cancels the timer; nothing happens without one.
void cancelDispatchedTimer(const std::shared_ptr<DispatchTimer>& timer);
