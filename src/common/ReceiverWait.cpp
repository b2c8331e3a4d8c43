/*
 * Detects waits for a receiver that happen on the graphical application's own thread. The first
 * wait at each place is logged, and every such wait is counted for tests.
 */
#include "common/ReceiverWait.h"

#include "common/ICLoggerModel.h"
#include "common/ICLoggerStream.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#define COMMON_LOG(level) ICLoggerModel::smfGetInstance()->mfLog(ICLoggerModel::level)

namespace ReceiverWait
{

namespace
{
std::atomic<uint64_t> gWindowThreadWaits{0};
} // namespace

bool OnWindowThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Only a QGuiApplication counts, so the main thread of a console QCoreApplication is never
    // taken for the window thread.
    return app && app->inherits("QGuiApplication") && QThread::currentThread() == app->thread();
}

bool CheckNotWindowThread(const char* where)
{
    if (!OnWindowThread())
        return false;
    ++gWindowThreadWaits;
    static std::mutex lock;
    static std::set<std::string> reported;
    const std::string place = where ? where : "?";
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // insert reports true only for a place not yet seen, so each place is logged once; the
        // counter above still rises on every call.
        first = reported.insert(place).second;
    }
    if (first)
        COMMON_LOG(LogError) << "waiting for a receiver on the window thread:" << place.c_str();
    return true;
}

uint64_t WindowThreadWaits()
{
    return gWindowThreadWaits.load();
}

} // namespace ReceiverWait
