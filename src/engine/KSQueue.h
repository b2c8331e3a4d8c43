#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// A small list with a capacity under a lock: pushing past the capacity drops
// an entry from the other end and hands it back. The proximity records keep
// their recent signal figures and advertisements in it.
template <typename T>
class KSQueue
{
public:
    static constexpr size_t kDefaultCapacity = 10;

    KSQueue() : KSQueue(kDefaultCapacity) { }
    explicit KSQueue(size_t capacity) : m_capacity(capacity) { }

    // Appends at the tail; the head entry when the list grew past capacity.
    std::optional<T> push(T value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_list.push_back(std::move(value));
        if (m_list.size() <= m_capacity)
            return std::nullopt;
        T dropped = std::move(m_list.front());
        m_list.pop_front();
        return dropped;
    }

    // Inserts at the head; the tail entry when the list grew past capacity.
    std::optional<T> pushFromHead(T value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_list.push_front(std::move(value));
        if (m_list.size() <= m_capacity)
            return std::nullopt;
        T dropped = std::move(m_list.back());
        m_list.pop_back();
        return dropped;
    }

    // With a value: removes its first occurrence, if any, and returns the
    // value. Without: removes and returns the head, none when empty.
    std::optional<T> pop(const std::optional<T>& value = std::nullopt)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (value) {
            for (auto it = m_list.begin(); it != m_list.end(); ++it)
                if (*it == *value) {
                    m_list.erase(it);
                    break;
                }
            return value;
        }
        if (m_list.empty())
            return std::nullopt;
        T head = std::move(m_list.front());
        m_list.pop_front();
        return head;
    }

    size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_list.size();
    }

    void reset()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_list.clear();
    }

    std::vector<T> dump() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::vector<T>(m_list.begin(), m_list.end());
    }

    size_t capacity() const { return m_capacity; }

    QString componentsJoinedByString(const QString& separator) const
    {
        QStringList texts;
        for (const T& value : dump())
            texts << describe(value);
        return texts.join(separator);
    }

private:
    static QString describe(double value) { return QString::number(value); }
    static QString describe(const QByteArray& value) { return QString::fromLatin1(value.toHex()); }

    mutable std::mutex m_lock;
    const size_t m_capacity;
    std::deque<T> m_list;
};
