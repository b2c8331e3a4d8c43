#include "common/FrameQueue.h"

#include <QMutexLocker>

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
        QMutexLocker lock(&m_mutex);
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
    QMutexLocker lock(&m_mutex);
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
    QMutexLocker lock(&m_mutex);
    if (m_buffers.empty())
        return nullptr;
    return m_buffers[static_cast<size_t>(m_nextBuffer)].get();
}

int FrameQueue::bufferSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_bufferSize;
}

void FrameQueue::addFrame(ScreenFrame& frame)
{
    QMutexLocker lock(&m_mutex);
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
    m_frameAvailable.wakeAll();
}

bool FrameQueue::checkReadyForEnqueueWithTimeout(unsigned long timeoutMs)
{
    QMutexLocker lock(&m_mutex);
    // A stopped queue never waits: a late caller would otherwise miss the
    // wake-up of release() and block the pipeline's stop.
    if (m_running && static_cast<int>(m_frames.size()) >= m_capacity && timeoutMs > 0)
        m_roomAvailable.wait(&m_mutex, timeoutMs);
    return m_running && static_cast<int>(m_frames.size()) < m_capacity;
}

bool FrameQueue::checkAvailableFrameWithTimeout(unsigned long timeoutMs)
{
    QMutexLocker lock(&m_mutex);
    if (m_running && m_frames.empty() && timeoutMs > 0)
        m_frameAvailable.wait(&m_mutex, timeoutMs);
    return m_running && !m_frames.empty();
}

std::shared_ptr<ScreenFrame> FrameQueue::getNextFrame(unsigned long)
{
    QMutexLocker lock(&m_mutex);
    if (m_frames.empty())
        return {};
    return m_frames.front();
}

void FrameQueue::popFrame()
{
    QMutexLocker lock(&m_mutex);
    if (!m_frames.empty())
        m_frames.pop_front();
    m_roomAvailable.wakeAll();
}

void FrameQueue::release()
{
    QMutexLocker lock(&m_mutex);
    m_running = false;
    m_frameAvailable.wakeAll();
    m_roomAvailable.wakeAll();
}

void FrameQueue::wakeupAllOfConditions()
{
    QMutexLocker lock(&m_mutex);
    m_frameAvailable.wakeAll();
    m_roomAvailable.wakeAll();
}
