#pragma once

#include "common/ConnectionClock.h"
#include "common/ListenerSlot.h"
#include "engine/DispatchQueue.h"
#include "engine/KSNearcueHandlerDelegate.h"
#include "engine/KSNearcueItem.h"
#include "platform/PlatformBleCentral.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Finds the nearest receiver from its Bluetooth LE advertisements: each
// advertisement named "NC" carries, enciphered, the receiver's IPv4 address,
// login code and name; the detector follows every receiver's signal and
// reports the strongest to its delegate. Decoding, signal bookkeeping and
// the choice run on one serial evaluating queue.
//
// Advertisement (manufacturer data, bytes): 0-1 company identifier, 2 part
// byte (high nibble: parts of the name, low nibble: this part's index),
// 3.. enciphered block (DES-CFB64, see DESCipher.h). Plain block: 0-3 IPv4
// address, 4-5 login code halves (0..99 each), 6.. this part of the name.
class KSNearcueHandler : public PlatformBleCentral::Listener, public KSNearcueItemDelegate
{
public:
    using NearcueKey = std::array<uint8_t, 8>;
    // The key the receivers are built with; a setting may name another.
    static const NearcueKey kDefaultNearcueKey;
    static constexpr const char* kLocalName = "NC";
    static constexpr uint64_t kRescanMs = 15000;
    // A block needs the address and the two code halves before a name.
    static constexpr int kMinBlock = 6;
    static constexpr int kMaxBlock = 256;
    static constexpr int kNamePartChars = 16;
    static constexpr int kSecondPartChars = 31;

    struct Options
    {
        std::shared_ptr<ConnectionClock> clock = ConnectionClock::Steady();
        // Runs a block on the main thread; by default queued to the
        // application object's thread (at once when already there).
        std::function<void(std::function<void()>)> mainThread;
    };

    explicit KSNearcueHandler(std::shared_ptr<PlatformBleCentral> central);
    KSNearcueHandler(std::shared_ptr<PlatformBleCentral> central, Options options);
    ~KSNearcueHandler() override;

    KSNearcueHandler(const KSNearcueHandler&) = delete;
    KSNearcueHandler& operator=(const KSNearcueHandler&) = delete;

    // The process's detector over the system's Bluetooth, made on first use.
    static KSNearcueHandler& sharedHandler();
    static bool requiresBLEConnection() { return false; }

    // A key as 16 hexadecimal digits (the settings' form); false, with the
    // key unchanged, for anything else.
    static bool parseNearcueKey(const QString& text, NearcueKey& key);
    void setNearcueKey(const NearcueKey& key);

    // Starts or stops detection; false (and nothing done) unless Bluetooth
    // is powered on. Stopping forgets every receiver and the closest one.
    bool scanForNearcueService(bool enable);
    void rescan();
    void clearScannedResult();
    void resetClosestItem();

    void setDelegate(KSNearcueHandlerDelegate* delegate);
    bool hasClosestItem() const;
    std::shared_ptr<KSNearcueItem> closestPeer() const;
    int mCurrentState() const { return m_currentState.load(); }

    std::shared_ptr<KSNearcueItem> getItemByUUID(const QString& identifier) const;
    void setItem(const std::shared_ptr<KSNearcueItem>& item, const QString& identifier);
    // The first receiver advertising this address; null for an empty one.
    std::shared_ptr<KSNearcueItem> itemAtAddress(const QString& address) const;

    const std::shared_ptr<DispatchQueue>& evaluatingQueue() const { return m_evaluatingQueue; }

    // PlatformBleCentral::Listener, on the scanner's thread.
    void centralStateChanged(PlatformBleCentral::State state) override;
    void peripheralDiscovered(const PlatformBleAdvertisement& advertisement) override;
    // KSNearcueItemDelegate, on the evaluating queue.
    void nearcueItemDisappeared(KSNearcueItem* item) override;

private:
    void triggerBLEStateDidChange(int state);
    void evaluate(const PlatformBleAdvertisement& advertisement);
    void decrytNearcueItem(const std::shared_ptr<KSNearcueItem>& item, const QByteArray& data);
    void compareClosestItemWithItem(const std::shared_ptr<KSNearcueItem>& item);
    void triggerItemStatusDidChange(const std::shared_ptr<KSNearcueItem>& item, unsigned status);
    void onMainThread(std::function<void(KSNearcueHandlerDelegate&)> call);
    void cancelRescan();

    const std::shared_ptr<PlatformBleCentral> m_central;
    const Options m_options;
    // Called with no lock held: the delegate may call back into the handler.
    const std::shared_ptr<ListenerSlot<KSNearcueHandlerDelegate>> m_delegate =
        std::make_shared<ListenerSlot<KSNearcueHandlerDelegate>>();
    std::atomic<int> m_currentState{0};
    std::atomic<bool> m_scanning{false};

    mutable std::mutex m_keyLock;
    NearcueKey m_key = kDefaultNearcueKey;

    mutable std::mutex m_itemLock; // guards the two below
    std::map<QString, std::shared_ptr<KSNearcueItem>> m_discoveredDeviceInfo;
    std::shared_ptr<KSNearcueItem> m_closestPeer;

    std::mutex m_rescanLock;
    DispatchQueue::TimerId m_rescanTimer = 0;

    std::shared_ptr<DispatchQueue> m_evaluatingQueue;
};
