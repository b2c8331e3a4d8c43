#include "common/FrameQueue.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

namespace
{

struct FreeDeleter
{
    void operator()(char* p) const { std::free(p); }
};

} // namespace

// One generation of buffers: replaced as a whole when the buffers grow, and
// kept alive by the records that still refer to it.
struct FrameQueue::BufferSet
{
    std::mutex lock; // guards holders
    std::vector<std::unique_ptr<char, FreeDeleter>> buffers;
    std::vector<int> holders; // frame records referring to each buffer
    int size = 0;

    int indexOf(const char* p, int first) const
    {
        const int count = static_cast<int>(buffers.size());
        for (int i = 0; i < count; ++i) {
            const int at = (first + i) % count;
            const char* b = buffers[static_cast<size_t>(at)].get();
            if (p >= b && p < b + size)
                return at;
        }
        return -1;
    }
};

FrameQueue::FrameQueue(int capacity) : m_capacity(capacity < 1 ? 1 : capacity)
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
    auto fresh = std::make_shared<BufferSet>();
    fresh->size = size;
    bool ok = size > 0;
    for (int i = 0; ok && i <= m_capacity; ++i) {
        fresh->buffers.emplace_back(static_cast<char*>(std::malloc(static_cast<size_t>(size))));
        ok = fresh->buffers.back() != nullptr;
    }
    fresh->holders.assign(fresh->buffers.size(), 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ok) {
        m_buffers.reset();
        m_bufferSize = 0;
        return false;
    }
    m_buffers = std::move(fresh);
    m_bufferSize = size;
    m_nextBuffer = 0;
    return true;
}

char* FrameQueue::getNextBufferPointer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_buffers)
        return nullptr;
    BufferSet& set = *m_buffers;
    std::lock_guard<std::mutex> holders(set.lock);
    const int count = static_cast<int>(set.buffers.size());
    for (int i = 0; i < count; ++i) {
        const int at = (m_nextBuffer + i) % count;
        if (set.holders[static_cast<size_t>(at)] == 0) {
            m_nextBuffer = at;
            return set.buffers[static_cast<size_t>(at)].get();
        }
    }
    return nullptr;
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
    const int index = m_buffers ? m_buffers->indexOf(copy->m_data, m_nextBuffer) : -1;
    if (index >= 0) {
        std::shared_ptr<BufferSet> set = m_buffers;
        {
            std::lock_guard<std::mutex> holders(set->lock);
            ++set->holders[static_cast<size_t>(index)];
        }
        // The buffer is free again once the last copy of this record is gone.
        copy->m_buffer =
            std::shared_ptr<const void>(set->buffers[static_cast<size_t>(index)].get(), [set, index](const void*) {
                std::lock_guard<std::mutex> holders(set->lock);
                --set->holders[static_cast<size_t>(index)];
            });
        m_nextBuffer = (index + 1) % (m_capacity + 1);
    } else {
        m_nextBuffer = (m_nextBuffer + 1) % (m_capacity + 1);
    }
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

std::shared_ptr<ScreenFrame> FrameQueue::takeNextFrame()
{
    std::shared_ptr<ScreenFrame> head;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_frames.empty()) {
        head = std::move(m_frames.front());
        m_frames.pop_front();
    }
    m_roomAvailable.notify_all();
    return head;
}

bool FrameQueue::dropOldest()
{
    std::shared_ptr<ScreenFrame> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frames.empty())
        return false;
    dropped = std::move(m_frames.front());
    m_frames.pop_front();
    m_roomAvailable.notify_all();
    return true;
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
