#pragma once

// Fakes for the proximity detector's tests: a Bluetooth central the test
// feeds by hand, a delegate that records what it hears, and advertisement
// fixtures enciphered under the receivers' default key.
#include "engine/KSNearcueHandler.h"
#include "platform/PlatformBleCentral.h"

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class FakeBleCentral : public PlatformBleCentral
{
public:
    void setListener(Listener* listener) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = listener;
    }
    State state() const override { return m_state.load(); }
    bool startScan() override
    {
        ++starts;
        return m_state.load() == State::PoweredOn;
    }
    void stopScan() override { ++stops; }

    void power(State state)
    {
        m_state = state;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listener)
            m_listener->centralStateChanged(state);
    }
    void hear(const std::string& id, int rssi, const QByteArray& data, const std::string& name = "NC")
    {
        PlatformBleAdvertisement ad;
        ad.identifier = id;
        ad.localName = name;
        ad.rssi = rssi;
        if (data.size() >= 2)
            ad.manufacturerData.emplace_back(uint16_t(uint8_t(data[0]) | (uint8_t(data[1]) << 8)),
                                             std::vector<uint8_t>(data.begin() + 2, data.end()));
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listener)
            m_listener->peripheralDiscovered(ad);
    }

    std::atomic<int> starts{0}, stops{0};

private:
    std::atomic<State> m_state{State::PoweredOff};
    std::mutex m_mutex;
    Listener* m_listener = nullptr;
};

class RecordingNearcueDelegate : public KSNearcueHandlerDelegate
{
public:
    struct Status
    {
        std::string name;
        unsigned status;
    };

    void nearcueStateDidChange(int state) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(state);
    }
    void nearcueDidDiscoverItem(const std::shared_ptr<KSNearcueItem>&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++discovered;
    }
    void nearcueClosestItemDidChange(const std::shared_ptr<KSNearcueItem>& item) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        closest.push_back(item ? item->peripheral().identifier.toStdString() : std::string());
    }
    void nearcueItemStatusDidChange(const std::shared_ptr<KSNearcueItem>& item, unsigned status) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back({item->receiverName().toStdString(), status});
    }

    std::vector<std::string> closestReports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closest;
    }
    std::vector<Status> statusReports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }

    std::mutex mutex;
    std::vector<int> states;
    int discovered = 0;
    std::vector<std::string> closest;
    std::vector<Status> statuses;
};

// Manufacturer data as a receiver sends them: company identifier, part byte,
// block. The blocks were enciphered with a separate DES-CFB64 tool under the
// default key 93a7e05c2d6f18b4 (initialisation vector 92a7e05d2c6e19b5).
namespace nearcuefixture
{
inline QByteArray advert(uint8_t partByte, const char* blockHex)
{
    return QByteArray::fromHex("ffff") + QByteArray(1, char(partByte)) + QByteArray::fromHex(blockHex);
}
// "Room 1", 10.0.0.5, code bytes 12 and 7, NUL-terminated.
inline QByteArray room1()
{
    return advert(0x11, "a30422ca36092c7fdcd807de84");
}
// The same, the name ending with the block.
inline QByteArray room1Unterminated()
{
    return advert(0x11, "a30422ca36092c7fdcd807de");
}
// "Conference Room North Wing", 192.168.1.23, code 42 03, in two parts.
inline QByteArray conferencePart1()
{
    return advert(0x21, "69ac23d8100d3d7f126f10621d6d95f38326584b4b98");
}
inline QByteArray conferencePart2()
{
    return advert(0x22, "69ac23d8100d307f49cf691556513baed7");
}
// "Lab", 10.0.0.9, code 34 56.
inline QByteArray lab()
{
    return advert(0x11, "a30422c618363271705a");
}
} // namespace nearcuefixture
