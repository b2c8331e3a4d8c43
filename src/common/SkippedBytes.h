#pragma once

#include <cstddef>

// A run of bytes a reader skipped while looking for the next frame. The run
// is logged once, with its length, when it ends: logging each byte let a
// peer write a log line per byte it sent.
class SkippedBytes
{
public:
    void Add(unsigned char byte)
    {
        if (m_count++ == 0)
            m_first = byte;
    }
    size_t Count() const { return m_count; }
    unsigned char First() const { return m_first; }
    // The length of the run so far (0 when none); starts a new run.
    size_t Take()
    {
        const size_t n = m_count;
        m_count = 0;
        return n;
    }

private:
    size_t m_count = 0;
    unsigned char m_first = 0;
};
