// Receiver announcements into discovery. The first byte picks the kind:
//   even  a DNS-SD TXT record as it comes off the wire (length-prefixed
//         strings), unpacked by Avahi and read as the browser reads a
//         resolved service, then handed to the SDK adapter with an address;
//   odd   Bluetooth LE advertisements into the proximity detector, each
//         record: device (1), signal (1), flags (1: bit 0 enciphers the
//         data under the receivers' key first, as a receiver does; bit 1
//         names it as another program's), data length (1), manufacturer
//         data (company identifier, part byte, block); bit 2 of the flags
//         lets a second pass after it, so receivers no longer heard decay.
// Every advertisement runs through the detector's own queue; each input
// starts on an emptied detector. Fails on any sanitizer report.
#include "common/reflexon2/BaseStationProperty.h"
#include "common/ManualClock.h"
#include "engine/DESCipher.h"
#include "engine/KSNearcueHandler.h"
#include "sdk/discovery/KSSDKAdapter.h"

#include <avahi-common/strlst.h>

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The system's central is not part of this program.
std::shared_ptr<PlatformBleCentral> PlatformBleCentral::create()
{
    return nullptr;
}

namespace
{

class Central : public PlatformBleCentral
{
public:
    void setListener(Listener* listener) override { m_listener = listener; }
    State state() const override { return State::PoweredOn; }
    bool startScan() override { return true; }
    void stopScan() override { }
    Listener* m_listener = nullptr;
};

class Delegate : public KSNearcueHandlerDelegate
{
public:
    void nearcueDidDiscoverItem(const std::shared_ptr<KSNearcueItem>& item) override { touch(item); }
    void nearcueClosestItemDidChange(const std::shared_ptr<KSNearcueItem>& item) override { touch(item); }
    void nearcueItemStatusDidChange(const std::shared_ptr<KSNearcueItem>& item, unsigned) override { touch(item); }

private:
    static void touch(const std::shared_ptr<KSNearcueItem>& item)
    {
        if (!item)
            return;
        const NearcueStructV2 record = item->nearcueV2();
        volatile size_t n = std::strlen(record.address) + std::strlen(record.loginCode) + std::strlen(record.name);
        (void)n;
    }
};

void dnsSd(const uint8_t* data, size_t size)
{
    static Reflexon2::KSSDKAdapter adapter;
    adapter.SetCallback(
        [](const Reflexon2::BaseStationProperty* r, void*) {
            volatile size_t n = r->WiFiSSID.size() + r->HostName.size();
            (void)n;
        },
        nullptr, 2);
    AvahiStringList* txt = nullptr;
    if (avahi_string_list_parse(data, size, &txt) != 0)
        return;
    Reflexon2::BonjourService service;
    service.name = "receiver";
    service.type = "_reflexon2s._tcp";
    service.domain = "local";
    Reflexon2::KSBonjourHandler::ReadTxtRecord(txt, service.txt);
    avahi_string_list_free(txt);
    Reflexon2::BonjourService::Address address;
    address.family = AF_INET;
    address.port = 1234;
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    std::memcpy(address.bytes, &loopback, 4);
    service.addresses.push_back(address);
    adapter.BonjourDidDiscoverReflexonService(service);
}

// One detector for the process: its queue is a thread, and a thread per
// input cost more than the input. Each input starts on an empty detector
// (stopping the scan at the end of the last one dropped every receiver it
// heard) at a clock that only the input moves.
struct Detector
{
    std::shared_ptr<Central> central = std::make_shared<Central>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Delegate delegate;
    KSNearcueHandler* handler;

    Detector()
    {
        KSNearcueHandler::Options options;
        options.mainThread = [](std::function<void()> block) { block(); };
        options.clock = clock;
        handler = new KSNearcueHandler(central, options);
        handler->setDelegate(&delegate);
    }
};

Detector* detector = nullptr;

// Past a few readings per device nothing new happens (the signal average
// keeps six), while each record costs a trip through the queue's thread.
constexpr size_t kMaxRecords = 64;

// The queue's thread ends before the statics it reads go.
void endDetector()
{
    delete detector->handler;
    detector->handler = nullptr;
}

void bluetooth(const uint8_t* data, size_t size)
{
    if (!detector) {
        detector = new Detector;
        std::atexit(endDetector);
    }
    KSNearcueHandler& handler = *detector->handler;
    handler.scanForNearcueService(true);
    size_t records = 0;
    for (size_t at = 0; at + 4 <= size && records < kMaxRecords; ++records) {
        PlatformBleAdvertisement advertisement;
        advertisement.identifier = "00:00:00:00:00:0" + std::to_string(data[at] % 4);
        advertisement.rssi = -static_cast<int>(data[at + 1]);
        const uint8_t flags = data[at + 2];
        advertisement.localName = flags & 2 ? "other" : KSNearcueHandler::kLocalName;
        const size_t length = std::min<size_t>(data[at + 3], size - at - 4);
        std::vector<uint8_t> bytes(data + at + 4, data + at + 4 + length);
        at += 4 + length;
        if (bytes.size() >= 2) {
            const uint16_t company = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
            std::vector<uint8_t> rest(bytes.begin() + 2, bytes.end());
            if ((flags & 1) && rest.size() > 1) {
                std::vector<uint8_t> sealed(rest.size() - 1);
                DESEncrypt(KSNearcueHandler::kDefaultNearcueKey.data(), rest.data() + 1, sealed.size(), sealed.data());
                std::copy(sealed.begin(), sealed.end(), rest.begin() + 1);
            }
            advertisement.manufacturerData.emplace_back(company, rest);
        }
        detector->central->m_listener->peripheralDiscovered(advertisement);
        // Bit 2: a second passes after it, so receivers no longer heard decay.
        if (flags & 4) {
            handler.evaluatingQueue()->sync();
            detector->clock->Advance(1000);
        }
    }
    handler.evaluatingQueue()->sync();
    // Stopping the scan drops every receiver heard, so the next input starts
    // empty and this one frees what it made: an input that ends with more
    // allocations than frees makes libFuzzer run a whole leak check.
    handler.scanForNearcueService(false);
    handler.evaluatingQueue()->sync();
}

} // namespace

// With ASan's default 256 MB quarantine nearly every small allocation of the
// queue's blocks and timers lands on a fresh page.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    if (data[0] & 1)
        bluetooth(data + 1, size - 1);
    else
        dnsSd(data + 1, size - 1);
    return 0;
}
