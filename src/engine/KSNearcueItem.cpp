/*
 * Keeps one receiver's signal figure and its decoded identity. Each reading goes through
 * discoveredRssi: it is counted, rejected if outside -100..0, and otherwise stored in a six-value
 * ring with a running sum, and the decay timer is restarted on the detector's queue. When the
 * timer finds kDecayMs without a reading, it pushes kDecayRssi, zeroes the figure, clears the
 * resolved flag and tells the delegate. Texts, records and the timer are guarded by m_values;
 * counters and flags are atomics.
 */
#include "engine/KSNearcueItem.h"

#include "engine/EngineLog.h"

#include <cmath>

std::shared_ptr<KSNearcueItem> KSNearcueItem::initWithPeripheral(NearcuePeripheral peripheral,
                                                                 std::shared_ptr<ConnectionClock> clock)
{
    // Created through a shared_ptr because startDecaying needs weak_from_this. resetAllValues then
    // stamps all three timestamps with one clock reading.
    std::shared_ptr<KSNearcueItem> item(new KSNearcueItem(std::move(peripheral), std::move(clock)));
    item->resetAllValues();
    return item;
}

KSNearcueItem::KSNearcueItem(NearcuePeripheral peripheral, std::shared_ptr<ConnectionClock> clock)
    : m_peripheral(std::move(peripheral)), m_clock(clock ? std::move(clock) : ConnectionClock::Steady())
{
}

KSNearcueItem::~KSNearcueItem()
{
    cancelDecaying();
}

void KSNearcueItem::setDecayingQueue(const std::shared_ptr<DispatchQueue>& queue)
{
    // Held weakly, so a record does not keep the queue alive; once the queue is gone,
    // decayingQueue returns null and startDecaying schedules nothing.
    std::lock_guard<std::mutex> lock(m_values);
    m_decayingQueue = queue;
}

std::shared_ptr<DispatchQueue> KSNearcueItem::decayingQueue() const
{
    std::lock_guard<std::mutex> lock(m_values);
    return m_decayingQueue.lock();
}

void KSNearcueItem::setDelegate(KSNearcueItemDelegate* delegate)
{
    m_delegate = delegate;
}

void KSNearcueItem::resetAllValues()
{
    // The timer is cancelled before the values it reads are cleared.
    cancelDecaying();
    m_rssiQueue.reset();
    m_advertisedDataList.reset();
    {
        std::lock_guard<std::mutex> lock(m_values);
        m_dataBuffer.clear();
        m_dataBuffer.reserve(kDataBufferCapacity);
        m_characteristicInfo.clear();
    }
    m_rssiSum = 0;
    m_aveRssi = 0;
    m_hasAllCharacteristics = false;
    const uint64_t now = m_clock->NowMs();
    m_aliveTimeStamp = now;
    m_discoveredTimeStamp = now;
    m_initialTimeStamp = now;
    m_rssiTotalCount = 0;
    m_validRssiTotalCount = 0;
}

void KSNearcueItem::discoveredRssi(double rssi, const QByteArray& advertisement)
{
    discoveredRssi(rssi);
    // The advertisement is kept even when its reading is rejected.
    m_advertisedDataList.push(advertisement);
}

void KSNearcueItem::discoveredRssi(double rssi)
{
    // Every reading is counted, but only accepted ones are counted as valid. !(rssi <= 0) also
    // rejects NaN. The truncation means -100.7 is accepted and -101 is rejected.
    ++m_rssiTotalCount;
    // 127 is how a radio says "no reading"; 0 and -100 are still readings.
    if (!(rssi <= 0) || std::trunc(rssi) < kLowestRssi)
        return;
    ++m_validRssiTotalCount;
    // Only accepted readings move this stamp, so decay measures the time since the last usable
    // reading.
    m_discoveredTimeStamp = m_clock->NowMs();
    // The figure is the latest reading; the list keeps the recent ones.
    addNewRssi(rssi);
    startDecaying();
}

void KSNearcueItem::addNewRssi(double rssi)
{
    // A full ring of kRssiCapacity (6) returns the value it pushed out, so m_rssiSum stays the sum
    // of the values held.
    if (const std::optional<double> dropped = m_rssiQueue.push(rssi))
        m_rssiSum -= *dropped;
    m_rssiSum += rssi;
    m_aveRssi = rssi;
}

void KSNearcueItem::calculateAverage()
{
    const size_t count = m_rssiQueue.count();
    // Averages only once 3 or more readings are held: -50, -60 and -70 give -60. With fewer, the
    // figure stays the latest reading. A result at or below -100 becomes 0, which makes isValid
    // false.
    if (count >= 3)
        m_aveRssi = m_rssiSum / double(count);
    if (m_aveRssi.load() <= kLowestRssi)
        m_aveRssi = 0;
}

bool KSNearcueItem::isValid() const
{
    const double rssi = m_aveRssi.load();
    // 0 is excluded because it marks a reset or decayed figure.
    return rssi >= kLowestRssi && rssi < 0;
}

void KSNearcueItem::startDecaying()
{
    // Cancelling first leaves at most one pending timer per record.
    cancelDecaying();
    std::shared_ptr<DispatchQueue> queue = decayingQueue();
    if (!queue)
        return;
    // The timer must not keep the record alive: a record the detector forgot
    // ends with its timer.
    std::weak_ptr<KSNearcueItem> weak = weak_from_this();
    // Fires after kDecaySeconds on the detector's queue.
    std::shared_ptr<DispatchTimer> timer = CreateDispatchTimer(kDecaySeconds, queue, [weak] {
        if (std::shared_ptr<KSNearcueItem> item = weak.lock())
            item->decayItemIfNotReceivingRssi();
    });
    std::lock_guard<std::mutex> lock(m_values);
    m_decayingTimer = std::move(timer);
}

void KSNearcueItem::cancelDecaying()
{
    // Swapped out under the lock and cancelled outside it, so the cancel never runs while m_values
    // is held.
    std::shared_ptr<DispatchTimer> timer;
    {
        std::lock_guard<std::mutex> lock(m_values);
        timer.swap(m_decayingTimer);
    }
    cancelDispatchedTimer(timer);
}

void KSNearcueItem::decayItemIfNotReceivingRssi()
{
    const uint64_t now = m_clock->NowMs();
    const uint64_t last = m_discoveredTimeStamp.load();
    // A clock reading earlier than the stamp counts as no time passed, instead of wrapping the
    // unsigned difference.
    const uint64_t elapsed = now > last ? now - last : 0;
    // A whole silent period, however many readings came before it, means
    // the receiver is out of reach: its figure drops below the range.
    if (elapsed >= kDecayMs) {
        // addNewRssi sets the figure to -101, so it always drops to 0 here. Ring values -60 and
        // -62 after 3 s of silence end as a zero figure.
        addNewRssi(kDecayRssi);
        if (m_aveRssi.load() <= kLowestRssi)
            m_aveRssi = 0;
    }
    // A zero figure clears the ring and the resolved flag, so the record must be deciphered again
    // before it can be the closest. The timer is not restarted; the next accepted reading starts
    // it.
    if (m_aveRssi.load() == 0) {
        cancelDecaying();
        m_rssiQueue.reset();
        m_rssiSum = 0;
        m_hasResolved = false;
        if (KSNearcueItemDelegate* delegate = m_delegate.load())
            delegate->nearcueItemDisappeared(this);
    }
}

void KSNearcueItem::clearRssiDatas()
{
    // The counts and timestamps are kept.
    cancelDecaying();
    m_rssiQueue.reset();
    m_rssiSum = 0;
    m_aveRssi = 0;
}

void KSNearcueItem::clearAdvertisementDatas()
{
    m_advertisedDataList.reset();
}

bool KSNearcueItem::updateCharacteristic(const NearcueCharacteristic& characteristic)
{
    // Keyed by the UUID's hex text. A known characteristic is neither stored nor appended again,
    // and the last answer is returned.
    const QString key = QString::fromLatin1(characteristic.uuid.toHex());
    std::lock_guard<std::mutex> lock(m_values);
    if (m_characteristicInfo.contains(key)) {
        ENGINE_LOG(LogDebug) << "updating characteristic<" << key << ">...";
        return m_hasAllCharacteristics.load();
    }
    m_characteristicInfo.insert(key, characteristic);
    m_dataBuffer.append(characteristic.value);
    // The header's second value names the last characteristic of the
    // identity: its UUID's second byte is 0x85 plus that value.
    const int index = characteristic.uuid.size() > 1 ? int(uint8_t(characteristic.uuid.at(1))) - 133 : -1;
    // A second UUID byte of 0x88 gives 136 - 133 = 3, which completes the identity when the
    // header's values[1] is 3. Each new characteristic rewrites the flag.
    m_hasAllCharacteristics = index == int(m_nearcueHeader.values[1]);
    return m_hasAllCharacteristics.load();
}

QString KSNearcueItem::toString() const
{
    // The sum and the figure are printed with six decimals.
    return QStringLiteral("..........Item %1-%2..........\nRSSI lsit: %3\nRSSI SUM: %4\nRSSI AVE: %5\n")
        .arg(m_peripheral.name, shortenedUUID(), m_rssiQueue.componentsJoinedByString(QStringLiteral(",")))
        .arg(m_rssiSum, 0, 'f', 6)
        .arg(m_aveRssi.load(), 0, 'f', 6);
}

QByteArray KSNearcueItem::dataBuffer() const
{
    std::lock_guard<std::mutex> lock(m_values);
    return m_dataBuffer;
}

QByteArray KSNearcueItem::advertisedData() const
{
    std::lock_guard<std::mutex> lock(m_values);
    return m_advertisedData;
}

void KSNearcueItem::setAdvertisedData(const QByteArray& data)
{
    std::lock_guard<std::mutex> lock(m_values);
    m_advertisedData = data;
}

// Each use defines a getter and setter for one text field, both under m_values.
#define KS_NEARCUE_TEXT(getter, setter, member)                                                                        \
    QString KSNearcueItem::getter() const                                                                              \
    {                                                                                                                  \
        std::lock_guard<std::mutex> lock(m_values);                                                                    \
        return member;                                                                                                 \
    }                                                                                                                  \
    void KSNearcueItem::setter(const QString& value)                                                                   \
    {                                                                                                                  \
        std::lock_guard<std::mutex> lock(m_values);                                                                    \
        member = value;                                                                                                \
    }

KS_NEARCUE_TEXT(ipAddress, setIpAddress, m_ipAddress)
KS_NEARCUE_TEXT(loginCode, setLoginCode, m_loginCode)
KS_NEARCUE_TEXT(wifiSSID, setWifiSSID, m_wifiSSID)
KS_NEARCUE_TEXT(receiverName, setReceiverName, m_receiverName)
#undef KS_NEARCUE_TEXT

NearcueHeaderStruct KSNearcueItem::nearcueHeader() const
{
    std::lock_guard<std::mutex> lock(m_values);
    return m_nearcueHeader;
}

void KSNearcueItem::setNearcueHeader(const NearcueHeaderStruct& value)
{
    std::lock_guard<std::mutex> lock(m_values);
    m_nearcueHeader = value;
}

NearcueStructV2 KSNearcueItem::nearcueV2() const
{
    std::lock_guard<std::mutex> lock(m_values);
    return m_nearcueV2;
}

void KSNearcueItem::setNearcueV2(const NearcueStructV2& value)
{
    std::lock_guard<std::mutex> lock(m_values);
    m_nearcueV2 = value;
}

NearcueStruct KSNearcueItem::nearcue() const
{
    std::lock_guard<std::mutex> lock(m_values);
    return m_nearcue;
}

void KSNearcueItem::setNearcue(const NearcueStruct& value)
{
    std::lock_guard<std::mutex> lock(m_values);
    m_nearcue = value;
}
