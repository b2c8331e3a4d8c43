/*
 * Implements the block ring. Init or first use supplies the storage, and AllocHeadBlock appends
 * each block's end offset to m_ends. FreeTailBlock removes the oldest end and FreeHeadBlock the
 * newest. When the last block goes, head and tail reset to 0.
 */
#include "mirroring/FifoBuffer.h"

#include <algorithm>
#include <cstdlib>

void* AllocateMemory(int size)
{
    return malloc(static_cast<size_t>(size));
}

FifoBuffer::~FifoBuffer()
{
    Uninit();
}

void FifoBuffer::Init(char* data, int size)
{
    Uninit();
    std::lock_guard<std::mutex> lock(m_lock);
    m_buffer = data;
    m_size = size < 0 ? 0 : size;
    m_head = m_tail = 0;
    m_ends.clear();
}

void FifoBuffer::Uninit()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_owns)
        free(m_buffer);
    m_buffer = nullptr;
    m_owns = false;
    m_head = m_tail = 0;
    m_ends.clear();
}

bool FifoBuffer::CheckReserve()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return CheckReserveLocked();
}

bool FifoBuffer::CheckReserveLocked()
{
    if (m_buffer)
        return true;
    if (m_size == 0)
        return false;
    m_buffer = static_cast<char*>(AllocateMemory(m_size));
    if (!m_buffer)
        return false;
    m_owns = true;
    return true;
}

int FifoBuffer::AvailLocked() const
{
    if (m_ends.empty())
        return m_size;
    // Used space is [m_tail, m_head), so the largest contiguous gap lies after the head or before
    // the tail: size 100, tail 20, head 70 gives max(30, 20) = 30. Otherwise the free space is
    // [m_head, m_tail), which is 0 when the ring is full.
    if (m_tail < m_head)
        return std::max(m_size - m_head, m_tail);
    return m_tail - m_head;
}

int FifoBuffer::GetAvailSize()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!CheckReserveLocked())
        return 0;
    return AvailLocked();
}

int FifoBuffer::GetBufferSize()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_size;
}

char* FifoBuffer::AllocHeadBlock(int size)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (size < 0 || !CheckReserveLocked())
        return nullptr;
    if (AvailLocked() < size)
        return nullptr;
    // A block that does not fit before the end starts at 0. The previous block's end becomes 0, so
    // freeing that block moves the tail past the unused end.
    if (m_head > m_tail && m_size - m_head < size) {
        m_head = 0;
        if (!m_ends.empty())
            m_ends.back() = 0;
    }
    char* block = m_buffer + m_head;
    m_head = (m_head + size) % m_size;
    m_ends.push_back(m_head);
    return block;
}

void FifoBuffer::FreeTailBlock()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!CheckReserveLocked() || m_ends.empty())
        return;
    m_tail = m_ends.front();
    m_ends.pop_front();
    if (m_ends.empty())
        m_head = m_tail = 0;
}

void FifoBuffer::FreeHeadBlock()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_ends.empty())
        return;
    m_ends.pop_back();
    if (m_ends.empty())
        m_head = m_tail = 0;
    else
        m_head = m_ends.back();
}
