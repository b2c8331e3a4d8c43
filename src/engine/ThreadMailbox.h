#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Hands work to the thread this object lives on, in the order it was posted.
// The work travels through a queue of our own under a standard lock; the Qt
// queued call that wakes the thread names a slot and carries nothing of ours.
// Qt orders its queued calls with locks the thread checker cannot see, so a
// lambda or argument sent through one reads as a race there, while this
// queue's lock orders the sender's writes before the work runs.
class ThreadMailbox : public QObject
{
    Q_OBJECT
public:
    explicit ThreadMailbox(QObject* parent = nullptr) : QObject(parent) { }

    // Any thread; the work runs from the event loop of the mailbox's thread,
    // also when posted from that thread.
    void post(std::function<void()> work);
    // Runs the work on the mailbox's thread and waits until it has run; on
    // that thread itself it runs at once. The thread's event loop must run.
    void run(std::function<void()> work);

private Q_SLOTS:
    void drain();

private:
    std::mutex mLock;
    std::deque<std::function<void()>> mWork;
};
