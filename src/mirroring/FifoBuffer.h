#pragma once

#include <deque>
#include <mutex>

// Ring buffer of variable-size blocks: a producer reserves a contiguous block
// at the head, a consumer frees blocks at the tail in reservation order. No
// block is split across the end. Every operation takes the lock, so one
// producer and one consumer thread may share a buffer.
class FifoBuffer
{
public:
    FifoBuffer() = default;
    ~FifoBuffer();
    FifoBuffer(const FifoBuffer&) = delete;
    FifoBuffer& operator=(const FifoBuffer&) = delete;

    // Uses the given area (not owned), or with null allocates size bytes on
    // first use. Empties the buffer.
    void Init(char* data, int size);
    void Uninit();
    bool CheckReserve();
    // The largest block that can be reserved now.
    int GetAvailSize();
    int GetBufferSize();
    // Null when there is no room.
    char* AllocHeadBlock(int size);
    void FreeTailBlock();
    // Takes back the newest block (a reservation that was never filled).
    void FreeHeadBlock();

private:
    int AvailLocked() const;
    bool CheckReserveLocked();

    int m_size = 0;
    int m_head = 0;
    int m_tail = 0;
    bool m_owns = false;
    char* m_buffer = nullptr;
    std::deque<int> m_ends;
    std::mutex m_lock;
};

// The SDK's allocation function.
void* AllocateMemory(int size);
