#pragma once

#include "common/ConnectionClock.h"
#include "engine/DispatchQueue.h"
#include "engine/DispatchTimer.h"
#include "engine/KSQueue.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Decoded advertisement of the current format: what a receiver says about
// itself, as fixed-size texts.
struct NearcueStructV2
{
    char address[64];
    char loginCode[8];
    char name[48];
    uint8_t partFlags; // kPartOneSeen | kPartTwoSeen
};
static_assert(sizeof(NearcueStructV2) == 121, "the record is 121 bytes");

// Header and identity of the older format, read over a connection.
struct NearcueHeaderStruct
{
    uint16_t values[7];
};
static_assert(sizeof(NearcueHeaderStruct) == 14, "the record is 14 bytes");

struct NearcueStruct
{
    char field1[32];
    char field2[64];
    char field3[20];
    char field4[40];
    char field5[20];
};
static_assert(sizeof(NearcueStruct) == 176, "the record is 176 bytes");

// An advertising device as the Bluetooth layer names it.
struct NearcuePeripheral
{
    QString identifier;
    QString name;
};

// A characteristic read from a connected device.
struct NearcueCharacteristic
{
    QByteArray uuid; // the UUID's bytes, most significant first
    QByteArray value;
};

class KSNearcueItem;

class KSNearcueItemDelegate
{
public:
    virtual ~KSNearcueItemDelegate() = default;
    // The record heard nothing for long enough that its signal decayed away.
    virtual void nearcueItemDisappeared(KSNearcueItem* item) = 0;
};

// One advertising receiver: its signal strength, the identity decoded from
// its advertisements, and a decay timer that lets the signal fade when the
// advertisements stop, so a receiver that left stops counting as near.
//
// Threads: the detector changes a record only on its serial evaluating
// queue, which is also the queue of the decay timer. The identity texts and
// the records may be read from any thread (each read is consistent); the
// signal figure and the resolved flag likewise.
class KSNearcueItem : public std::enable_shared_from_this<KSNearcueItem>
{
public:
    static constexpr uint8_t kPartOneSeen = 1;
    static constexpr uint8_t kPartTwoSeen = 2;
    static constexpr size_t kRssiCapacity = 6;
    static constexpr size_t kAdvertisementCapacity = 10;
    static constexpr size_t kCharacteristicCapacity = 10;
    static constexpr int kDataBufferCapacity = 256;
    // Figures outside -100..0 dBm are not signal readings.
    static constexpr double kLowestRssi = -100.0;
    // A silent period adds this figure, which ends the record's presence.
    static constexpr double kDecayRssi = -101.0;
    static constexpr double kDecaySeconds = 3.0;
    static constexpr uint64_t kDecayMs = 3000;

    static std::shared_ptr<KSNearcueItem>
    initWithPeripheral(NearcuePeripheral peripheral,
                       std::shared_ptr<ConnectionClock> clock = ConnectionClock::Steady());
    ~KSNearcueItem();

    KSNearcueItem(const KSNearcueItem&) = delete;
    KSNearcueItem& operator=(const KSNearcueItem&) = delete;

    void setDecayingQueue(const std::shared_ptr<DispatchQueue>& queue);
    std::shared_ptr<DispatchQueue> decayingQueue() const;
    void setDelegate(KSNearcueItemDelegate* delegate);

    void discoveredRssi(double rssi, const QByteArray& advertisement);
    void discoveredRssi(double rssi);
    // -100 <= aveRssi < 0.
    bool isValid() const;
    double aveRssi() const { return m_aveRssi.load(); }
    // Keeps a characteristic's value once; whether every one is in.
    bool updateCharacteristic(const NearcueCharacteristic& characteristic);

    void calculateAverage();
    void clearRssiDatas();
    void clearAdvertisementDatas();
    // The timer's step: after a silent period the figure drops to 0 and the
    // record tells its delegate it disappeared.
    void decayItemIfNotReceivingRssi();
    void resetAllValues();

    NearcuePeripheral peripheral() const { return m_peripheral; }
    QString shortenedUUID() const { return m_peripheral.identifier; }
    uint64_t aliveDuration() const { return m_discoveredTimeStamp.load(); }
    QString toString() const;

    bool hasResolved() const { return m_hasResolved.load(); }
    void setHasResolved(bool resolved) { m_hasResolved = resolved; }
    bool hasAllCharacteristics() const { return m_hasAllCharacteristics.load(); }
    uint64_t rssiTotalCount() const { return m_rssiTotalCount.load(); }
    uint64_t validRssiTotalCount() const { return m_validRssiTotalCount.load(); }
    uint64_t initialTimeStamp() const { return m_initialTimeStamp.load(); }
    uint64_t discoveredTimeStamp() const { return m_discoveredTimeStamp.load(); }
    uint64_t aliveTimeStamp() const { return m_aliveTimeStamp.load(); }
    double rssiSum() const { return m_rssiSum; }

    const KSQueue<double>& rssiQueue() const { return m_rssiQueue; }
    const KSQueue<QByteArray>& advertisedDataList() const { return m_advertisedDataList; }
    QByteArray dataBuffer() const;
    QByteArray advertisedData() const;
    void setAdvertisedData(const QByteArray& data);

    QString ipAddress() const;
    void setIpAddress(const QString& value);
    QString loginCode() const;
    void setLoginCode(const QString& value);
    QString wifiSSID() const;
    void setWifiSSID(const QString& value);
    QString receiverName() const;
    void setReceiverName(const QString& value);

    NearcueHeaderStruct nearcueHeader() const;
    void setNearcueHeader(const NearcueHeaderStruct& value);
    NearcueStructV2 nearcueV2() const;
    void setNearcueV2(const NearcueStructV2& value);
    NearcueStruct nearcue() const;
    void setNearcue(const NearcueStruct& value);

private:
    KSNearcueItem(NearcuePeripheral peripheral, std::shared_ptr<ConnectionClock> clock);

    void addNewRssi(double rssi);
    void startDecaying();
    void cancelDecaying();

    const NearcuePeripheral m_peripheral;
    const std::shared_ptr<ConnectionClock> m_clock;

    std::atomic<KSNearcueItemDelegate*> m_delegate{nullptr};
    std::atomic<bool> m_hasResolved{false};
    std::atomic<bool> m_hasAllCharacteristics{false};
    std::atomic<double> m_aveRssi{0};
    std::atomic<uint64_t> m_rssiTotalCount{0};
    std::atomic<uint64_t> m_validRssiTotalCount{0};
    std::atomic<uint64_t> m_initialTimeStamp{0};
    std::atomic<uint64_t> m_discoveredTimeStamp{0};
    std::atomic<uint64_t> m_aliveTimeStamp{0};
    double m_rssiSum = 0; // evaluating queue only
    KSQueue<double> m_rssiQueue{kRssiCapacity};
    KSQueue<QByteArray> m_advertisedDataList{kAdvertisementCapacity};

    mutable std::mutex m_values; // guards everything below
    std::weak_ptr<DispatchQueue> m_decayingQueue;
    std::shared_ptr<DispatchTimer> m_decayingTimer;
    QByteArray m_advertisedData;
    QByteArray m_dataBuffer;
    QMap<QString, NearcueCharacteristic> m_characteristicInfo;
    QString m_ipAddress, m_loginCode, m_wifiSSID, m_receiverName;
    NearcueHeaderStruct m_nearcueHeader{};
    NearcueStructV2 m_nearcueV2{};
    NearcueStruct m_nearcue{};
};
