// Receiver announcements into discovery. The first byte picks the kind:
//   even  a DNS-SD TXT record as it comes off the wire (length-prefixed
//         strings), unpacked by Avahi and read as the browser reads a
//         resolved service, then handed to the SDK adapter with an address;
//   odd   Bluetooth LE advertisements into the proximity detector, each
//         record: device (1), signal (1), flags (1: bit 0 enciphers the
//         data under the receivers' key first, as a receiver does; bit 1
//         names it as another program's), data length (1), manufacturer
//         data (company identifier, part byte, block); bit 2 of the flags
//         lets a second pass after it, so receivers no longer heard decay;
//   bit 5 set  browsing as the SDK adapter runs it, with the harness in the
//         Avahi daemon's place: records of an op byte, low two bits picking
//           0  a service found (bit 2: over IPv6), interface byte, name;
//           1  a service gone, name;
//           2  a resolver's answer: resolver index byte, bit 2 failed,
//              bit 3 no address, bit 4 an IPv6 one; port (2), address
//              (4 or 16), host name, TXT record (2-byte length, wire form);
//           3  bits 2-3: the browser failed, the daemon went away (and
//              comes back when bit 4 is set), or new resolvers are refused
//              (bit 4 lifts it);
//         names are a length byte and bytes. Browsing stays on for the
//         process; each input starts as after a restart of the daemon.
// Every advertisement runs through the detector's own queue; each input
// starts on an emptied detector. Fails on any sanitizer report.
#include "common/reflexon2/BaseStationProperty.h"
#include "common/ManualClock.h"
#include "engine/DESCipher.h"
#include "engine/KSNearcueHandler.h"
#include "sdk/discovery/KSSDKAdapter.h"

#include "support/DiscoveryAvahiClient.h"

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

// Reads the input front to back; past its end every read gives zeros.
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t bigEndian16()
    {
        const uint16_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }
    std::string bytes(size_t n)
    {
        n = std::min(n, size - std::min(at, size));
        std::string out(reinterpret_cast<const char*>(data) + at, n);
        at += n;
        return out;
    }
    // What arrives as a C string ends at its first zero.
    std::string name()
    {
        const std::string text = bytes(byte());
        return text.substr(0, text.find('\0'));
    }
};

void resolverAnswer(AvahiServiceResolver* resolver, uint8_t op, Reader& in)
{
    const uint16_t port = in.bigEndian16();
    AvahiAddress address{};
    const bool noAddress = op & 8;
    if (op & 16) {
        address.proto = AVAHI_PROTO_INET6;
        const std::string bytes = in.bytes(16);
        std::memcpy(address.data.ipv6.address, bytes.data(), bytes.size());
    } else {
        address.proto = AVAHI_PROTO_INET;
        const std::string bytes = in.bytes(4);
        std::memcpy(&address.data.ipv4.address, bytes.data(), bytes.size());
    }
    const std::string host = in.name();
    const size_t txtLength = in.bigEndian16();
    const std::string wire = in.bytes(txtLength);
    AvahiStringList* txt = nullptr;
    if (avahi_string_list_parse(wire.data(), wire.size(), &txt) != 0)
        txt = nullptr;
    // Copies: the handler frees the resolver inside the call.
    const AvahiServiceResolver asked = *resolver;
    const bool failed = op & 4;
    asked.callback(resolver, asked.interfaceIndex, asked.protocol,
                   failed ? AVAHI_RESOLVER_FAILURE : AVAHI_RESOLVER_FOUND, asked.name.c_str(), asked.type.c_str(),
                   asked.domain.c_str(), failed ? nullptr : host.c_str(), failed || noAddress ? nullptr : &address,
                   failed ? 0 : port, failed ? nullptr : txt, static_cast<AvahiLookupResultFlags>(0), asked.userdata);
    avahi_string_list_free(txt);
}

// Browsing runs for the whole process: its event thread per input cost
// more than the input. Each input starts on a restarted daemon, which the
// handler meets with no service known.
void avahiEvents(const uint8_t* data, size_t size)
{
    static Reflexon2::KSSDKAdapter* adapter = [] {
        auto* a = new Reflexon2::KSSDKAdapter;
        a->SetCallback(
            [](const Reflexon2::BaseStationProperty* r, void*) {
                volatile size_t n = r->WiFiSSID.size() + r->HostName.size();
                (void)n;
            },
            nullptr, 2);
        a->StartDiscoveryBonjourService();
        return a;
    }();
    if (adapter == nullptr || g_avahiClient == nullptr)
        std::abort();
    Reader in{data, size};
    for (int records = 0; !in.done() && records < 64; ++records) {
        AvahiClient* client = g_avahiClient;
        const uint8_t op = in.byte();
        switch (op & 3) {
        case 0:
        case 1: {
            const AvahiProtocol protocol = op & 4 ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
            const AvahiIfIndex interfaceIndex = (op & 3) == 0 ? in.byte() % 4 : 1;
            const std::string name = in.name();
            if (AvahiServiceBrowser* browser = client->browser())
                browser->callback(browser, interfaceIndex, protocol,
                                  (op & 3) == 0 ? AVAHI_BROWSER_NEW : AVAHI_BROWSER_REMOVE, name.c_str(),
                                  browser->type.c_str(), "local", static_cast<AvahiLookupResultFlags>(0),
                                  browser->userdata);
            break;
        }
        case 2: {
            const std::vector<AvahiServiceResolver*> live = client->liveResolvers();
            const uint8_t pick = in.byte();
            if (!live.empty())
                resolverAnswer(live[pick % live.size()], op, in);
            break;
        }
        default:
            switch (op >> 2 & 3) {
            case 0:
                if (AvahiServiceBrowser* browser = client->browser()) {
                    client->error = AVAHI_ERR_FAILURE;
                    browser->callback(browser, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AVAHI_BROWSER_FAILURE, nullptr,
                                      nullptr, nullptr, static_cast<AvahiLookupResultFlags>(0), browser->userdata);
                }
                break;
            case 1:
            case 2:
                client->lose(op & 8 ? AVAHI_CLIENT_FAILURE : AVAHI_CLIENT_CONNECTING);
                if (op & 16) {
                    client->error = AVAHI_OK;
                    client->callback(client, AVAHI_CLIENT_S_RUNNING, client->userdata);
                }
                break;
            default:
                client->refuseResolvers = !(op & 16);
                break;
            }
            break;
        }
    }
    // What this input made goes with the daemon's restart.
    g_avahiClient->restart();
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
    if (data[0] & 0x20)
        avahiEvents(data + 1, size - 1);
    else if (data[0] & 1)
        bluetooth(data + 1, size - 1);
    else
        dnsSd(data + 1, size - 1);
    return 0;
}
