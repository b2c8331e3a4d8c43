/*
 * Shared helpers for the engine tests: a polling wait that keeps the Qt event loop turning, a
 * builder for loopback addresses, and EngineRecorder, which logs the engine's result signals.
 * eventually lets queued signals be delivered while a test waits for something. EngineRecorder's
 * lists may be filled from the engine's own threads and read from the test thread, and a single
 * mutex guards all of them.
 */
#pragma once

#include "../support/LoopbackAddress.h"

#include "engine/ClientEngine.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Polls a condition, letting queued Qt calls run, until it holds or the time passes.
inline bool eventually(const std::function<bool()>& condition, int ms = 5000)
{
    // Time comes from steady_clock, so a change to the wall clock neither cuts the wait short nor
    // stretches it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last pass after the deadline, so a condition that became true during the final sleep
    // still counts.
    QCoreApplication::processEvents();
    return condition();
}

// Receivers for these tests live in 127.0.17.x.
inline std::string engineAddress(int host)
{
    return loopbackAddress(17, host, {3268, 389, 1234, 6542, 515, 8080, 1688});
}

// Everything an engine signals, in order, recorded on whichever thread emits.
class EngineRecorder
{
public:
    // One login result: the device it concerns and the code it carried.
    struct Login
    {
        Device* device;
        int code;
    };

    explicit EngineRecorder(ClientEngine& engine)
    {
        // Direct connections run each lambda at once on the emitting thread, so a result is
        // recorded even while the test thread is not running an event loop.
        const auto d = Qt::DirectConnection;
        // m_context serves as the connection context. When the recorder is destroyed, Qt drops
        // these connections along with it, so later emissions no longer reach it.
        QObject::connect(
            &engine, &ClientEngine::loginResult, &m_context,
            [this](Device* dev, LoginResultCode c) {
                add(m_logins, Login{dev, c});
            },
            d);
        QObject::connect(
            &engine, &ClientEngine::mirrorResult, &m_context, [this](Device*, int c) { add(m_mirror, c); }, d);
        QObject::connect(
            &engine, &ClientEngine::sendImageResult, &m_context, [this](Device*, int c) { add(m_images, c); }, d);
        QObject::connect(
            &engine, &ClientEngine::deviceAppended, &m_context, [this](Device* dev) { add(m_appended, dev); }, d);
        QObject::connect(
            &engine, &ClientEngine::connectClose, &m_context, [this](QString ip) { add(m_closes, ip.toStdString()); },
            d);
    }

    // Each getter returns a copy taken under the lock, so the test can iterate over it while
    // engine threads keep appending.
    std::vector<Login> logins() { return get(m_logins); }
    std::vector<int> mirrorResults() { return get(m_mirror); }
    std::vector<int> imageResults() { return get(m_images); }
    std::vector<Device*> appended() { return get(m_appended); }
    std::vector<std::string> closes() { return get(m_closes); }
    // Returns the code of the latest login, or 0 when no login has been seen yet.
    int lastLogin()
    {
        auto l = logins();
        return l.empty() ? 0 : l.back().code;
    }

private:
    template <typename T>
    void add(std::vector<T>& list, T value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        list.push_back(value);
    }
    template <typename T>
    std::vector<T> get(std::vector<T>& list)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return list;
    }

    QObject m_context;
    // Guards all five lists; add and get are the only code that touches them.
    std::mutex m_lock;
    std::vector<Login> m_logins;
    std::vector<int> m_mirror;
    std::vector<int> m_images;
    std::vector<Device*> m_appended;
    std::vector<std::string> m_closes;
};
