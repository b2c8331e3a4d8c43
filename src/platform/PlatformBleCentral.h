#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One Bluetooth LE advertisement as heard by the scanner: the device, its
// advertised local name, the signal strength, and the data blocks it carries.
struct PlatformBleAdvertisement
{
    std::string identifier; // stable for one device during a run
    std::string localName;
    int rssi = 0; // dBm
    // Manufacturer-specific data by company identifier (the identifier is
    // not part of the bytes), and service data by service UUID text.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> manufacturerData;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> serviceData;
};

// The Bluetooth LE central the proximity detector listens through: it scans
// with duplicates reported (every advertisement, not only a device's first)
// and tells its listener about state changes and advertisements on a thread
// of its own.
class PlatformBleCentral
{
public:
    // The values the detector stores; only PoweredOn allows a scan.
    enum class State : int {
        Unknown = 0,
        Resetting = 1,
        Unsupported = 2,
        Unauthorized = 3,
        PoweredOff = 4,
        PoweredOn = 5
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void centralStateChanged(State state) = 0;
        virtual void peripheralDiscovered(const PlatformBleAdvertisement& advertisement) = 0;
    };

    virtual ~PlatformBleCentral() = default;

    // After setListener returns, the previous listener is called no more,
    // except in a call that is itself making this one.
    virtual void setListener(Listener* listener) = 0;
    virtual State state() const = 0;
    // Starts (or restarts) a scan of every device; false when not powered on.
    virtual bool startScan() = 0;
    virtual void stopScan() = 0;

    // The system's central: BlueZ on the system bus.
    static std::shared_ptr<PlatformBleCentral> create();
};
