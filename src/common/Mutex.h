#pragma once

#include <pthread.h>
#include <string>

// Named recursive lock with priority inheritance: a low-priority holder is
// raised while a time-critical thread waits for it.
class Mutex
{
public:
    explicit Mutex(const char* name);
    ~Mutex();

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Return the pthread status (0 on success).
    int lock();
    int unlock();
    bool try_lock();

    const std::string& name() const { return m_name; }

private:
    pthread_mutex_t m_mutex;
    std::string m_name;
};
