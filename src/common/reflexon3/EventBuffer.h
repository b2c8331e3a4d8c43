#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Reflexon3
{

// An owned copy of a byte buffer for an event argument. A handler declared
// with an EventBuffer parameter can wrap a callback that takes char* or
// const char*: the copy lives as long as the queued event, so the sender may
// reuse or free its own bytes as soon as the post returns. Copies share the
// bytes.
class EventBuffer
{
public:
    EventBuffer() = default;
    EventBuffer(const char* data, std::size_t size)
        : m_bytes(std::make_shared<std::vector<char>>(data, data + (data ? size : 0)))
    {
    }

    char* data() const { return m_bytes && !m_bytes->empty() ? m_bytes->data() : nullptr; }
    std::size_t size() const { return m_bytes ? m_bytes->size() : 0; }

    operator char*() const { return data(); }

private:
    std::shared_ptr<std::vector<char>> m_bytes;
};

} // namespace Reflexon3
