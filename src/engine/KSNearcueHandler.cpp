/*
 * Turns Bluetooth LE advertisements into receiver records and picks the strongest one. The
 * scanner's listener calls drop reports unless scanning is on and the local name matches, then
 * hand each advertisement to the serial evaluating queue. There, evaluate finds or makes the
 * device's KSNearcueItem, feeds it the signal reading, deciphers the manufacturer data into
 * address, login code and name, and compares the record with the closest receiver. The records and
 * the closest one share m_itemLock, the key has m_keyLock and the rescan timer id has
 * m_rescanLock. Delegate calls go through the shared slot: some are posted to the main thread,
 * others are made on the calling thread.
 */
#include "engine/KSNearcueHandler.h"

#include "engine/DESCipher.h"
#include "engine/EngineLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdio>
#include <cstring>

const KSNearcueHandler::NearcueKey KSNearcueHandler::kDefaultNearcueKey = {0x93, 0xa7, 0xe0, 0x5c,
                                                                           0x2d, 0x6f, 0x18, 0xb4};

namespace
{
// The powered-on state as the int kept in m_currentState, so comparisons need no cast at each use.
constexpr int kPoweredOn = int(PlatformBleCentral::State::PoweredOn);
// The decoded fields start at these offsets of the plain block.
constexpr int kAddressOffset = 0;
constexpr int kCodeOffset = 4;
// The name follows the four address bytes and the two code bytes, which is why kMinBlock is 6.
constexpr int kNameOffset = 6;
const QString kEllipsis = QStringLiteral("...");

// Runs the block at once when there is no application object or the caller is already on its
// thread; otherwise it is queued to run later on that thread.
void postToApplication(std::function<void()> block)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        block();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

// Text of at most `limit` bytes starting at `text`, ended by a NUL or the limit.
QString textOf(const char* text, size_t limit)
{
    // strnlen stops at the limit, so a field with no NUL still yields at most limit bytes: a
    // 16-byte name part with no NUL gives 16 characters.
    return QString::fromUtf8(text, int(strnlen(text, limit)));
}

// Copies the name part of the block into `field`, at most `limit` bytes,
// after clearing `width` bytes of it.
void copyName(char* field, size_t width, size_t limit, const uint8_t* part, size_t partLength)
{
    // Clearing width bytes, which may be more than limit, wipes a stale tail left by an earlier
    // message. The copy stops at the first NUL, at partLength or at limit, whichever comes first:
    // a part holding "Meeting" and then a NUL copies 7 bytes.
    std::memset(field, 0, width);
    const size_t length = std::min(strnlen(reinterpret_cast<const char*>(part), partLength), limit);
    std::memcpy(field, part, length);
}
} // namespace

KSNearcueHandler::KSNearcueHandler(std::shared_ptr<PlatformBleCentral> central)
    : KSNearcueHandler(std::move(central), Options())
{
}

KSNearcueHandler::KSNearcueHandler(std::shared_ptr<PlatformBleCentral> central, Options options)
    : m_central(std::move(central)), m_options(std::move(options)),
      m_evaluatingQueue(std::make_shared<DispatchQueue>("NearcueEval", m_options.clock))
{
    // Without a central the state stays 0 and no listener is set, so scanForNearcueService always
    // refuses.
    if (m_central) {
        m_currentState = int(m_central->state());
        m_central->setListener(this);
    }
}

KSNearcueHandler::~KSNearcueHandler()
{
    // The listener is detached and a running scan stopped before the slot, the queue and the
    // records are torn down.
    if (m_central) {
        m_central->setListener(nullptr);
        if (m_scanning)
            m_central->stopScan();
    }
    // Blocks already queued for the main thread hold their own reference to the slot (see
    // onMainThread), so after this they meet an emptied slot rather than a destroyed handler.
    m_delegate->set(nullptr);
    m_evaluatingQueue->stop();
    std::lock_guard<std::mutex> lock(m_itemLock);
    for (auto& entry : m_discoveredDeviceInfo)
        entry.second->setDelegate(nullptr);
}

KSNearcueHandler& KSNearcueHandler::sharedHandler()
{
    // Lives for the whole run: the engine's proxies may report to it until exit.
    static KSNearcueHandler* handler = new KSNearcueHandler(PlatformBleCentral::create());
    return *handler;
}

// Accepts exactly 16 characters after trimming, each a decimal digit or a to f in either case. The
// check comes before fromHex because fromHex skips invalid characters, which would leave fewer
// than 8 bytes to copy. A 17-character text, or one containing a 'g', is refused and the key is
// left unchanged.
bool KSNearcueHandler::parseNearcueKey(const QString& text, NearcueKey& key)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() != int(key.size()) * 2)
        return false;
    for (QChar c : trimmed)
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    const QByteArray bytes = QByteArray::fromHex(trimmed.toLatin1());
    std::memcpy(key.data(), bytes.constData(), key.size());
    return true;
}

void KSNearcueHandler::setNearcueKey(const NearcueKey& key)
{
    // Locked because decrytNearcueItem copies the key on the evaluating queue.
    std::lock_guard<std::mutex> lock(m_keyLock);
    m_key = key;
}

void KSNearcueHandler::setDelegate(KSNearcueHandlerDelegate* delegate)
{
    m_delegate->set(delegate);
}

void KSNearcueHandler::onMainThread(std::function<void(KSNearcueHandlerDelegate&)> call)
{
    // The block captures the slot's shared_ptr and not this. When Options.mainThread is set, it
    // does the posting; otherwise postToApplication runs the block at once or queues it.
    std::shared_ptr<ListenerSlot<KSNearcueHandlerDelegate>> box = m_delegate;
    std::function<void()> block = [box, call = std::move(call)] { box->call(call); };
    if (m_options.mainThread)
        m_options.mainThread(std::move(block));
    else
        postToApplication(std::move(block));
}

void KSNearcueHandler::centralStateChanged(PlatformBleCentral::State state)
{
    triggerBLEStateDidChange(int(state));
}

void KSNearcueHandler::triggerBLEStateDidChange(int state)
{
    // exchange stores the new state and returns the old one, so a repeated report of the same
    // state notifies nobody. The delegate is called directly on the reporting thread.
    if (m_currentState.exchange(state) == state)
        return;
    ENGINE_LOG(LogInfo) << "KSNearcueHandler: Bluetooth state " << state;
    m_delegate->call([state](KSNearcueHandlerDelegate& delegate) { delegate.nearcueStateDidChange(state); });
}

bool KSNearcueHandler::scanForNearcueService(bool enable)
{
    // Checked first, so a refusal leaves the scan, the timer and the records as they were.
    if (m_currentState.load() != kPoweredOn || !m_central)
        return false;
    // Runs on both paths, so enabling twice still leaves only one rescan timer.
    cancelRescan();
    if (enable) {
        // Forgets only the closest choice; the discovered records keep their signals.
        resetClosestItem();
        m_scanning = true;
        m_central->startScan();
        std::lock_guard<std::mutex> lock(m_rescanLock);
        // Stored under m_rescanLock so that cancelRescan, from any thread, sees the current id.
        m_rescanTimer = m_evaluatingQueue->addTimer(kRescanMs, [this] { rescan(); });
        return true;
    }
    // The flag drops before the scan stops, so peripheralDiscovered ignores late reports; then
    // every record and the closest one are forgotten.
    m_scanning = false;
    m_central->stopScan();
    clearScannedResult();
    return true;
}

void KSNearcueHandler::cancelRescan()
{
    std::lock_guard<std::mutex> lock(m_rescanLock);
    m_evaluatingQueue->cancelTimer(m_rescanTimer);
    // Resetting the id after cancelling keeps a later cancel from naming a timer that is already
    // gone.
    m_rescanTimer = 0;
}

void KSNearcueHandler::rescan()
{
    // Some radios stop reporting a device after a while within one scan.
    if (m_currentState.load() != kPoweredOn || !m_scanning)
        return;
    // Restarts the scan within the same session; once scanning is turned off, the m_scanning check
    // above makes this do nothing.
    m_central->stopScan();
    m_central->startScan();
}

void KSNearcueHandler::clearScannedResult()
{
    std::map<QString, std::shared_ptr<KSNearcueItem>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_itemLock);
        m_closestPeer.reset();
        // The map is swapped out under the lock and the records are detached after it is released,
        // so any record whose last reference is dropped here is destroyed, and its decay timer
        // cancelled, without m_itemLock held.
        dropped.swap(m_discoveredDeviceInfo);
    }
    for (auto& entry : dropped)
        entry.second->setDelegate(nullptr);
}

void KSNearcueHandler::resetClosestItem()
{
    std::lock_guard<std::mutex> lock(m_itemLock);
    m_closestPeer.reset();
}

bool KSNearcueHandler::hasClosestItem() const
{
    // Reports nothing while Bluetooth is not powered on, even if a closest record is still kept.
    if (m_currentState.load() != kPoweredOn)
        return false;
    std::shared_ptr<KSNearcueItem> closest = closestPeer();
    // A kept closest record can outlive its signal; isValid rechecks that its figure is still
    // within -100..0.
    return closest && closest->isValid();
}

std::shared_ptr<KSNearcueItem> KSNearcueHandler::closestPeer() const
{
    std::lock_guard<std::mutex> lock(m_itemLock);
    return m_closestPeer;
}

std::shared_ptr<KSNearcueItem> KSNearcueHandler::getItemByUUID(const QString& identifier) const
{
    std::lock_guard<std::mutex> lock(m_itemLock);
    auto it = m_discoveredDeviceInfo.find(identifier);
    // The shared reference keeps the record alive for the caller even if a stopped scan drops it
    // from the map.
    return it == m_discoveredDeviceInfo.end() ? nullptr : it->second;
}

void KSNearcueHandler::setItem(const std::shared_ptr<KSNearcueItem>& item, const QString& identifier)
{
    std::lock_guard<std::mutex> lock(m_itemLock);
    // A null item erases the entry, so setItem also removes.
    if (item)
        m_discoveredDeviceInfo[identifier] = item;
    else
        m_discoveredDeviceInfo.erase(identifier);
}

std::shared_ptr<KSNearcueItem> KSNearcueHandler::itemAtAddress(const QString& address) const
{
    if (address.isEmpty())
        return nullptr;
    std::lock_guard<std::mutex> lock(m_itemLock);
    // A linear search in the map's order of identifiers: if two receivers claim one address, the
    // one with the smaller identifier wins.
    for (const auto& entry : m_discoveredDeviceInfo)
        if (entry.second->ipAddress() == address)
            return entry.second;
    return nullptr;
}

void KSNearcueHandler::peripheralDiscovered(const PlatformBleAdvertisement& advertisement)
{
    // Another program's scan reaches us too: only our own counts.
    if (!m_scanning || advertisement.localName != kLocalName)
        return;
    // The advertisement is copied into the block, so it stays valid after this returns.
    m_evaluatingQueue->async([this, advertisement] { evaluate(advertisement); });
}

void KSNearcueHandler::evaluate(const PlatformBleAdvertisement& advertisement)
{
    // Runs on the serial evaluating queue, so two advertisements from one device cannot race to
    // create its record.
    const QString identifier = QString::fromStdString(advertisement.identifier);
    std::shared_ptr<KSNearcueItem> item = getItemByUUID(identifier);
    if (!item) {
        // The first advertisement creates the record, ties its decay timer to this queue and this
        // handler as its delegate, then stores it.
        item = KSNearcueItem::initWithPeripheral(
            NearcuePeripheral{identifier, QString::fromStdString(advertisement.localName)}, m_options.clock);
        item->setDecayingQueue(m_evaluatingQueue);
        item->setDelegate(this);
        setItem(item, identifier);
    }
    // The manufacturer data as the radio sent them: the company identifier
    // (little-endian) and then the data.
    QByteArray data;
    // Only the first manufacturer-data entry is used. With none, data stays empty and
    // decrytNearcueItem returns at once, so the record only gains a signal reading. Company
    // identifier 0x1234 becomes the bytes 0x34, 0x12.
    if (!advertisement.manufacturerData.empty()) {
        const auto& first = advertisement.manufacturerData.front();
        data.append(char(first.first & 0xFF)).append(char(first.first >> 8));
        data.append(reinterpret_cast<const char*>(first.second.data()), int(first.second.size()));
    }
    // The reading is recorded first, so the closest comparison below already sees it. Discovery is
    // posted to the main thread, while the comparison runs here on the queue.
    item->discoveredRssi(advertisement.rssi, data);
    decrytNearcueItem(item, data);
    onMainThread([item](KSNearcueHandlerDelegate& delegate) { delegate.nearcueDidDiscoverItem(item); });
    compareClosestItemWithItem(item);
}

void KSNearcueHandler::decrytNearcueItem(const std::shared_ptr<KSNearcueItem>& item, const QByteArray& data)
{
    // The block follows 2 company-identifier bytes and the part byte, hence size minus 3: 19 bytes
    // of data give a 16-byte block.
    if (data.size() < 4)
        return;
    const int blockLength = data.size() - 3;
    // Lengths first: nothing is deciphered that could not be a whole record.
    if (blockLength > kMaxBlock) {
        ENGINE_LOG(LogWarn) << "KSNearcueHandler: advertisement block of " << blockLength << " bytes refused";
        return;
    }
    if (blockLength < kMinBlock) {
        ENGINE_LOG(LogDebug) << "KSNearcueHandler: advertisement block of " << blockLength << " bytes is too short";
        return;
    }
    // Part byte 0x21 means a name in 2 parts, this being part 1; 0x11 is a whole name in one part.
    const uint8_t partByte = uint8_t(data.at(2));
    const int parts = partByte >> 4;
    const int index = partByte & 0x0F;

    // Zeroed, and large enough for any block the length checks let through.
    uint8_t plain[kMaxBlock] = {};
    NearcueKey key;
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        // Copied under the lock so a concurrent setNearcueKey cannot change the key during
        // deciphering.
        key = m_key;
    }
    DESDecrypt(key.data(), reinterpret_cast<const uint8_t*>(data.constData()) + 3, size_t(blockLength), plain);

    // Starts from the last decoded record, so the other name half and partFlags from earlier
    // advertisements carry over.
    NearcueStructV2 record = item->nearcueV2();
    std::snprintf(record.address, sizeof(record.address), "%u.%u.%u.%u", plain[kAddressOffset],
                  plain[kAddressOffset + 1], plain[kAddressOffset + 2], plain[kAddressOffset + 3]);
    std::snprintf(record.loginCode, sizeof(record.loginCode), "%02d%02d", int(plain[kCodeOffset]),
                  int(plain[kCodeOffset + 1]));
    const uint8_t* part = plain + kNameOffset;
    // With the minimum 6-byte block this is 0 and the name part is empty.
    const size_t partLength = size_t(blockLength - kNameOffset);
    // Part 1 writes the first 16 bytes. Part 2 writes up to 31 bytes from byte 16 after clearing
    // the remaining 32. Any other part byte leaves the name bytes as they were.
    if (index == 1) {
        // A one-part name also clears what an earlier second part left.
        copyName(record.name, parts == 1 ? sizeof(record.name) : kNamePartChars, kNamePartChars, part, partLength);
    } else if (index == 2 && parts == 2) {
        copyName(record.name + kNamePartChars, sizeof(record.name) - kNamePartChars, kSecondPartChars, part,
                 partLength);
    }

    QString name;
    // Until both halves of a two-part name have been seen, the missing side shows as "...": part 1
    // alone gives its 16 characters followed by "...", and once part 2 has also arrived the whole
    // 48-byte field is read. A one-part name clears partFlags, so a later two-part name starts
    // over.
    if (parts == 1 && index == 1) {
        record.partFlags = 0;
        name = textOf(record.name, kNamePartChars);
    } else if (parts == 2 && index == 1) {
        name = (record.partFlags & KSNearcueItem::kPartTwoSeen) ? textOf(record.name, sizeof(record.name))
                                                                : textOf(record.name, kNamePartChars) + kEllipsis;
        record.partFlags |= KSNearcueItem::kPartOneSeen;
    } else if (parts == 2 && index == 2) {
        name = (record.partFlags & KSNearcueItem::kPartOneSeen)
            ? textOf(record.name, sizeof(record.name))
            : kEllipsis + textOf(record.name + kNamePartChars, sizeof(record.name) - kNamePartChars);
        record.partFlags |= KSNearcueItem::kPartTwoSeen;
    } else {
        // An unknown layout keeps the previous name, but the address and code from this block are
        // still stored.
        name = item->receiverName();
    }

    item->setNearcueV2(record);
    item->setIpAddress(textOf(record.address, sizeof(record.address)));
    item->setLoginCode(textOf(record.loginCode, sizeof(record.loginCode)));

    // A resolved record reports only a name change, compared ignoring case; a changed address or
    // code sends nothing. The first decoded advertisement marks the record resolved and reports
    // kResolved.
    if (item->hasResolved()) {
        if (name.compare(item->receiverName(), Qt::CaseInsensitive) == 0)
            return;
        item->setReceiverName(name);
        triggerItemStatusDidChange(item, KSNearcueHandlerDelegate::kNameChanged);
        return;
    }
    item->setHasResolved(true);
    item->setReceiverName(name);
    triggerItemStatusDidChange(item, KSNearcueHandlerDelegate::kResolved);
}

void KSNearcueHandler::triggerItemStatusDidChange(const std::shared_ptr<KSNearcueItem>& item, unsigned status)
{
    // Posted to the main thread.
    onMainThread(
        [item, status](KSNearcueHandlerDelegate& delegate) { delegate.nearcueItemStatusDidChange(item, status); });
}

void KSNearcueHandler::compareClosestItemWithItem(const std::shared_ptr<KSNearcueItem>& item)
{
    // Only a receiver whose address is known can be offered for a login.
    if (!item->isValid() || !item->hasResolved())
        return;
    {
        std::lock_guard<std::mutex> lock(m_itemLock);
        // A current closest that is still valid and resolved is replaced only by a different
        // record at least as strong: -60 against -55 loses, -55 against -60 wins, and a tie goes
        // to the newcomer. A stale closest is replaced by any valid, resolved record.
        if (m_closestPeer && m_closestPeer->isValid() && m_closestPeer->hasResolved()) {
            if (m_closestPeer == item || item->aveRssi() < m_closestPeer->aveRssi())
                return;
        }
        m_closestPeer = item;
    }
    // Logged and reported after the lock is released, on the evaluating queue.
    ENGINE_LOG(LogInfo) << "KSNearcueHandler: closest receiver " << item->receiverName() << " at " << item->ipAddress();
    m_delegate->call([&item](KSNearcueHandlerDelegate& delegate) { delegate.nearcueClosestItemDidChange(item); });
}

// Reached from a record's decay timer. Only the closest record's disappearance is reported, as
// null; the record itself stays in the map.
void KSNearcueHandler::nearcueItemDisappeared(KSNearcueItem* item)
{
    {
        std::lock_guard<std::mutex> lock(m_itemLock);
        if (m_closestPeer.get() != item)
            return;
        m_closestPeer.reset();
    }
    ENGINE_LOG(LogInfo) << "KSNearcueHandler: the closest receiver is no longer heard";
    m_delegate->call([](KSNearcueHandlerDelegate& delegate) { delegate.nearcueClosestItemDidChange(nullptr); });
}
