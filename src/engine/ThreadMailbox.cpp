#include "engine/ThreadMailbox.h"

#include <QThread>

#include <condition_variable>

void ThreadMailbox::post(std::function<void()> work)
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        mWork.push_back(std::move(work));
    }
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void ThreadMailbox::run(std::function<void()> work)
{
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        work();
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock);
    cv.wait(guard, [&] { return done; });
}

void ThreadMailbox::drain()
{
    // One wake-up per post: each takes whatever is there, later ones may find
    // nothing. Work posted while this runs waits for its own wake-up.
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> guard(mLock);
        work.swap(mWork);
    }
    for (std::function<void()>& item : work)
        item();
}
