#pragma once

#include <memory>
#include <mutex>

// The slot of an object shared by the whole process that holds a thread or a
// display connection. The slot itself is never destroyed statically (use
// `static ProcessShared<T>& s = ProcessShared<T>::make();`): its object is
// let go by end(), which the application calls at shutdown, in its order.
template <typename T>
class ProcessShared
{
public:
    static ProcessShared& make() { return *new ProcessShared; }

    std::mutex mutex; // guards object
    std::shared_ptr<T> object;

    // Lets the object go; it ends with its last user, outside the lock.
    void end()
    {
        std::shared_ptr<T> last;
        std::lock_guard<std::mutex> lock(mutex);
        last.swap(object);
    }

private:
    ProcessShared() = default;
};
