#include "common/FrameQueue.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

namespace {

std::shared_ptr<char> allocateBuffer(int size)
{
    char* p = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!p)
        return {};
    return std::shared_ptr<char>(p, [](char* q) { std::free(q); });
}

bool insideBuffer(const std::shared_ptr<char>& buffer, int size, const char* p)
{
    return buffer && p >= buffer.get() && p < buffer.get() + size;
}

} // namespace

FrameQueue::FrameQueue(int capacity)
    : m_capacity(capacity < 1 ? 1 : capacity)
{
}

FrameQueue::~FrameQueue() = default;

bool FrameQueue::reserveBuffer(int size)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bufferSize >= size)
            return true;
    }
    // Allocate outside the lock; the old buffers stay alive through the
    // frames that still refer to them.
    std::vector<std::shared_ptr<char>> fresh(static_cast<size_t>(m_capacity) + 1);
    bool ok = true;
    for (auto& b : fresh) {
        b = allocateBuffer(size);
        if (!b) {
            ok = false;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ok) {
        m_buffers.clear();
        m_bufferSize = 0;
        return false;
    }
    m_buffers.swap(fresh);
    m_bufferSize = size;
    return true;
}

char* FrameQueue::getNextBufferPointer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_buffers.empty())
        return nullptr;
    return m_buffers[static_cast<size_t>(m_nextBuffer)].get();
}

int FrameQueue::bufferSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bufferSize;
}

void FrameQueue::addFrame(ScreenFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto copy = std::make_shared<ScreenFrame>(frame);
    if (!m_buffers.empty()) {
        const auto& current = m_buffers[static_cast<size_t>(m_nextBuffer)];
        if (insideBuffer(current, m_bufferSize, copy->m_data)) {
            copy->m_buffer = current;
        } else {
            for (const auto& b : m_buffers) {
                if (insideBuffer(b, m_bufferSize, copy->m_data)) {
                    copy->m_buffer = b;
                    break;
                }
            }
        }
    }
    m_nextBuffer = (m_nextBuffer + 1) % (m_capacity + 1);
    m_frames.push_back(std::move(copy));
    m_frameAvailable.notify_all();
}

// One wait, as the callers expect: a wake-up (or a time-out) makes the caller
// look at the state once and return.
bool FrameQueue::waitOnce(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                          unsigned long timeoutMs)
{
    if (timeoutMs == 0)
        return false;
    if (timeoutMs == ULONG_MAX) {
        condition.wait(lock);
        return true;
    }
    // Keeps the deadline arithmetic of very long finite waits from overflowing.
    constexpr unsigned long kLongestFiniteWaitMs = 10UL * 365 * 24 * 3600 * 1000;
    const auto wait = std::chrono::milliseconds(std::min(timeoutMs, kLongestFiniteWaitMs));
    return condition.wait_for(lock, wait) == std::cv_status::no_timeout;
}

bool FrameQueue::checkReadyForEnqueueWithTimeout(unsigned long timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A stopped queue never waits: a late caller would otherwise miss the
    // wake-up of release() and block the pipeline's stop.
    if (m_running && static_cast<int>(m_frames.size()) >= m_capacity)
        waitOnce(m_roomAvailable, lock, timeoutMs);
    return m_running && static_cast<int>(m_frames.size()) < m_capacity;
}

bool FrameQueue::checkAvailableFrameWithTimeout(unsigned long timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running && m_frames.empty())
        waitOnce(m_frameAvailable, lock, timeoutMs);
    return m_running && !m_frames.empty();
}

std::shared_ptr<ScreenFrame> FrameQueue::getNextFrame(unsigned long)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frames.empty())
        return {};
    return m_frames.front();
}

void FrameQueue::popFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_frames.empty())
        m_frames.pop_front();
    m_roomAvailable.notify_all();
}

void FrameQueue::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_frameAvailable.notify_all();
    m_roomAvailable.notify_all();
}

void FrameQueue::wakeupAllOfConditions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameAvailable.notify_all();
    m_roomAvailable.notify_all();
}
