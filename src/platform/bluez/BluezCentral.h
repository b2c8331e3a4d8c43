#pragma once

#include "common/ListenerSlot.h"
#include "platform/PlatformBleCentral.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

class QObject;

// The Bluetooth LE central over BlueZ's D-Bus interface: the first adapter
// (org.bluez.Adapter1) scans for LE devices with duplicate reports on, and
// every change of a device's signal strength or advertised data
// (org.bluez.Device1 properties) is one advertisement for the listener.
// The bus work runs on a thread of its own; nothing here waits for BlueZ.
class BluezCentral : public PlatformBleCentral
{
public:
    struct Options
    {
        std::string busAddress; // empty: the system bus
        std::chrono::milliseconds callTimeout{5000};
    };

    BluezCentral();
    explicit BluezCentral(Options options);
    ~BluezCentral() override;

    BluezCentral(const BluezCentral&) = delete;
    BluezCentral& operator=(const BluezCentral&) = delete;

    void setListener(Listener* listener) override;
    State state() const override { return State(m_state.load()); }
    bool startScan() override;
    void stopScan() override;

private:
    friend class BluezCentralRunner;

    void run();
    void shutdown();
    static void shutdownAll();
    void setState(State state);
    void announce(const PlatformBleAdvertisement& advertisement);
    void post(const char* slot);

    const Options m_options;
    const std::string m_connectionName;
    std::atomic<int> m_state{int(State::Unknown)};

    // Called with no lock held: the listener may call back into the central.
    ListenerSlot<Listener> m_listener;

    std::mutex m_mutex; // guards the two below
    bool m_stopping = false;
    QObject* m_runner = nullptr; // lives on the bus thread while it runs
    std::mutex m_joinMutex;
    std::thread m_thread;
};
