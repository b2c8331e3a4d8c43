// The UPnP stack against renderers in a network namespace of their own: the
// scripted fake renderer (all paths and hostile answers) and a real renderer
// program. The control point side runs in a second namespace joined by a veth
// pair; SSDP multicast never leaves the pair.
#include "dlna/upnp/DMRCP_Device.h"
#include "dlna/upnp/DMRCP_Events.h"
#include "dlna/upnp/ILibContainers.h"
#include "dlna/upnp/ILibLifeTime.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibSSDPClient.h"
#include "dlna/upnp/ILibWebClient.h"
#include "dlna/upnp/ILibWebServer.h"

#include "FakeRenderer.h"
#include "support/ChainRunner.h"
#include "support/NamespacePair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Given to the SSDP client as its search type; sizeof minus one drops the terminator.
const char kRendererType[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
// Sent as the User-Agent of every request and set as the event context's platform.
const char kPlatform[] = "POSIX UPnP/1.0 Ulmaro MicroStack/1.0.2777";

// One SSDP callback as recorded. The tests look for Alive -1 after a search or alive message and 0
// after a byebye; Location is stored empty when none is given.
struct Sighting
{
    std::string Udn;
    int Alive;
    std::string Location;
    int MaxAge;
};

// Status stays at -100 when no callback finished within the wait, and is -1 when one finished
// without a header. ReceivingAddress is passed to DMRCP_ProcessDeviceXML, after which the first
// test expects InterfaceAddress to be namespace A's address.
struct HttpResult
{
    int Status = -100;
    std::string Body;
    uint32_t ReceivingAddress = 0;
};

// Everything the tests see, written on the chain thread and read by the test.
struct Observed
{
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<Sighting> Sightings;
    std::vector<std::string> AvEvents;
    std::vector<std::string> RcEvents;
    std::atomic<int> References{0}; // held now
    // AddRef raises both counters and Release lowers only References, so AddRefs minus References
    // is the number of releases so far.
    std::atomic<int> AddRefs{0}; // taken in all

    // The predicate runs with Lock held, so it may read the vectors directly; the return is false
    // if ms passes first.
    bool waitFor(const std::function<bool()>& predicate, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, std::chrono::milliseconds(ms), predicate);
    }
    void notify() { Changed.notify_all(); }
};

// The LastChange callbacks receive only the service and value, so they reach the current Stack's
// record through this pointer, which is set by the Stack constructor and cleared by its
// destructor; only one Stack can be alive at a time.
Observed* g_seen = nullptr;

// Appends under the lock and notifies after releasing it, so a woken waiter can take the lock at
// once.
void onSsdp(ILibSSDPClient*, const char* udn, int alive, const char* location, int maxAge, int, void*)
{
    {
        std::lock_guard<std::mutex> lock(g_seen->Lock);
        g_seen->Sightings.push_back({udn, alive, location != nullptr ? location : "", maxAge});
    }
    g_seen->notify();
}

// The value is stored as received; the first test expects it still XML-escaped.
void onAvLastChange(DMRCP_Service*, char* value)
{
    {
        std::lock_guard<std::mutex> lock(g_seen->Lock);
        g_seen->AvEvents.emplace_back(value);
    }
    g_seen->notify();
}

void onRcLastChange(DMRCP_Service*, char* value)
{
    {
        std::lock_guard<std::mutex> lock(g_seen->Lock);
        g_seen->RcEvents.emplace_back(value);
    }
    g_seen->notify();
}

// One request's completion record, written by onHttp and waited on by request().
struct Pending
{
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    HttpResult Result;
};

// A call with done set to 0 consumes nothing and returns, so only the final call records the
// answer. No header at completion, as after a response time-out, is recorded as status -1.
// Claiming the whole length as consumed tells the client the body was used.
void onHttp(ILibWebClient_StateObject*, int, ILibHTTPPacket* header, char* body, int* consumed, int length, int done,
            void* user1, void*, int*)
{
    *consumed = 0;
    if (done == 0)
        return;
    auto* pending = static_cast<Pending*>(user1);
    std::lock_guard<std::mutex> lock(pending->Lock);
    if (header != nullptr) {
        pending->Result.Status = header->StatusCode;
        pending->Result.ReceivingAddress = header->ReceivingAddress;
    } else {
        pending->Result.Status = -1;
    }
    if (body != nullptr && length > 0)
        pending->Result.Body.assign(body, static_cast<size_t>(length));
    *consumed = length;
    pending->Finished = true;
    pending->Done.notify_all();
}

// The control point's side of the stack, on a chain of its own in namespace A.
class Stack
{
public:
    // Points the global observer and LastChange callbacks at this stack and sets the context's
    // reference hooks before the runner starts. The setup given to ChainRunner then creates the
    // SSDP client, the web client, the event server fed by DMRCP_OnSessionSink, the timer monitor
    // and the SID table.
    Stack()
    {
        g_seen = &seen;
        DMRCP_EventCallback_AVTransport_LastChange = onAvLastChange;
        DMRCP_EventCallback_RenderingControl_LastChange = onRcLastChange;
        context.Platform = kPlatform;
        context.AddRef = [this](DMRCP_Device*) {
            ++seen.References;
            ++seen.AddRefs;
        };
        context.Release = [this](DMRCP_Device*) { --seen.References; };
        runner = std::make_unique<ChainRunner>([this](ILibChain* chain) {
            // The chain's clock is the real count plus offset, so advance() can bring timers due
            // without sleeping.
            ILibChain_SetClock(chain, [this] { return ILibTime_Count() + offset.load(); });
            ssdp = ILibCreateSSDPClientModule(chain, kRendererType, sizeof kRendererType - 1, onSsdp, nullptr);
            client = ILibCreateWebClient(24, chain);
            context.HttpClient = client;
            context.EventServer = ILibWebServer_Create(chain, 5, 0, DMRCP_OnSessionSink, &context);
            context.TimerMonitor = ILibCreateLifeTime(chain);
            context.SidTable = ILibInitHashTree();
        });
    }
    ~Stack()
    {
        // The runner goes first, so the chain no longer uses the SID table or the callbacks when
        // the table is destroyed and the globals are cleared.
        runner.reset();
        ILibDestroyHashTree(context.SidTable);
        DMRCP_EventCallback_AVTransport_LastChange = nullptr;
        DMRCP_EventCallback_RenderingControl_LastChange = nullptr;
        g_seen = nullptr;
    }

    // Moves the stack's clock forward and lets the chain see it.
    void advance(int64_t ms)
    {
        offset += ms;
        // The empty task only wakes the chain; timers due under the shifted clock then fire, so
        // advance(2000) reaches a renewal due at half of a 4 s subscription.
        runner->onChain([] {});
    }

    // Sends one raw HTTP/1.1 request through the stack's web client from the test thread and
    // blocks until onHttp finishes it or waitMs passes. The host goes through inet_pton, so the
    // URL must hold a dotted IPv4 address.
    HttpResult request(const std::string& url, const std::string& method, const std::string& extraHeaders = "",
                       const std::string& body = "", int waitMs = 10000)
    {
        char* host = nullptr;
        char* path = nullptr;
        unsigned short port = 0;
        ILibParseUri(url.c_str(), &host, &port, &path);
        // ILibParseUri leaves the path empty for a URL with none, and "/" is sent instead.
        std::string text = method + " " + (path[0] != 0 ? path : "/") + " HTTP/1.1\r\nHOST: " + host + ":" +
            std::to_string(port) + "\r\nUser-Agent: " + kPlatform + "\r\n" + extraHeaders;
        // A POST always carries CONTENT-LENGTH, even 0 for an empty body.
        if (!body.empty() || method == "POST")
            text += "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n" + body;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, host, &to.sin_addr);
        std::free(host);
        std::free(path);
        auto pending = std::make_shared<Pending>();
        char* copy = ILibString_Copy(text.c_str(), static_cast<int>(text.size()));
        ILibWebClient_PipelineRequestEx(client, &to, copy, static_cast<int>(text.size()), 0, nullptr, 0, 1, onHttp,
                                        pending.get(), nullptr);
        std::unique_lock<std::mutex> lock(pending->Lock);
        pending->Done.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return pending->Finished; });
        keep.push_back(pending); // a late answer still finds its record
        // The result is copied while the lock is held, so onHttp cannot write to it during the
        // copy.
        return pending->Result;
    }

    // Wraps the arguments, inserted as raw XML, in a SOAP envelope whose action element uses the
    // service type as namespace, and sets SOAPACTION to "type#action".
    HttpResult soap(DMRCP_Service* service, const std::string& action, const std::string& arguments)
    {
        const std::string body =
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
            action + " xmlns:u=\"" + service->ServiceType + "\">" + arguments + "</u:" + action +
            "></s:Body></s:Envelope>";
        return request(service->ControlURL, "POST",
                       "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" +
                           std::string(service->ServiceType) + "#" + action + "\"\r\n",
                       body);
    }

    // Fetches and parses the description and every SCPD.
    DMRCP_Device* describe(const std::string& location)
    {
        // Returns null if the description is not 200 or will not parse; a failed SCPD does not
        // fail the device but sets ScpdError to 1 on the root.
        HttpResult description = request(location, "GET");
        if (description.Status != 200)
            return nullptr;
        DMRCP_Device* root = nullptr;
        if (DMRCP_ProcessDeviceXML(nullptr, &description.Body[0], static_cast<int>(description.Body.size()),
                                   location.c_str(), description.ReceivingAddress, 1800, &root) != 0)
            return nullptr;
        for (DMRCP_Service* s = root->Services; s != nullptr; s = s->Next) {
            HttpResult scpd = request(s->SCPDURL, "GET");
            if (scpd.Status != 200 || DMRCP_ProcessSCPD(&scpd.Body[0], static_cast<int>(scpd.Body.size()), s) != 0)
                root->ScpdError = 1;
        }
        return root;
    }

    std::string subscriptionId(DMRCP_Service* service)
    {
        std::string sid;
        // SubscriptionId is written on the chain, so it is read there too and copied out as a
        // string.
        runner->onChain([&] { sid = service->SubscriptionId != nullptr ? service->SubscriptionId : ""; });
        return sid;
    }

    void destroy(DMRCP_Device* root)
    {
        // Device teardown runs on the chain, alongside the timers and sessions that may still
        // refer to the device.
        runner->onChain([&] { DMRCP_DestructUPnPDevice(root); });
    }

    // Waits up to 10 s for a record with this UDN and Alive value; an empty location matches any.
    bool sighted(const std::string& udn, int alive, const std::string& location = "")
    {
        return seen.waitFor([&] {
            for (const Sighting& s : seen.Sightings) {
                if (s.Udn == udn && s.Alive == alive && (location.empty() || s.Location == location))
                    return true;
            }
            return false;
        });
    }

    // seen and context are declared before runner, so they exist before the chain starts and are
    // still alive when the destructor resets it.
    Observed seen;
    DMRCP_EventContext context;
    std::atomic<int64_t> offset{0};
    std::unique_ptr<ChainRunner> runner;
    ILibSSDPClient* ssdp = nullptr;
    ILibWebClient* client = nullptr;
    // Every Pending stays alive for the life of the Stack.
    std::vector<std::shared_ptr<Pending>> keep;
};

int countServices(DMRCP_Device* device)
{
    int n = 0;
    for (DMRCP_Service* s = device->Services; s != nullptr; s = s->Next)
        ++n;
    return n;
}

// A bare TCP client that bypasses the stack: one send, then at most 5 s for one recv of up to 1024
// bytes. Any failure returns an empty string.
std::string rawExchange(const std::string& address, int port, const std::string& text)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
        pollfd p{fd, POLLIN, 0};
        char buffer[1024];
        if (::poll(&p, 1, 5000) == 1) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                out.assign(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return out;
}

} // namespace

TEST(UpnpRendererNamespace, ScriptedRendererFromDiscoveryToByebye)
{
    // Namespace B holds the renderer and namespace A the stack under test.
    NamespacePair pair;
    if (!pair.ok())
        GTEST_SKIP() << "network namespaces cannot be made here";
    FakeRenderer::Options options;
    options.Address = pair.address('B');
    // A 4 s subscription makes the renewal due at 2 s of the stack's clock.
    options.SubscriptionSeconds = 4;
    std::unique_ptr<FakeRenderer> renderer;
    ASSERT_TRUE(pair.runIn('B', [&] {
        renderer = std::make_unique<FakeRenderer>(options);
        ASSERT_TRUE(renderer->start());
        ASSERT_TRUE(renderer->startSsdp());
    }));
    // The UDN is compared without the first five characters of Uuid, in the form the SSDP callback
    // reports it.
    const std::string udn = options.Uuid.substr(5);

    pair.runIn('A', [&] {
        Stack stack;
        // The first search of the chain finds the renderer.
        ASSERT_TRUE(stack.sighted(udn, -1, renderer->descriptionUrl()));
        DMRCP_Device* root = stack.describe(renderer->descriptionUrl());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(countServices(root), 3);
        EXPECT_EQ(root->ScpdError, 0);
        // The interface address comes from the address the description answer was received on,
        // which is A's side of the pair.
        EXPECT_STREQ(root->InterfaceAddress, pair.address('A').c_str());
        DMRCP_Service* av = DMRCP_GetService_AVTransport(root);
        ASSERT_NE(av, nullptr);
        EXPECT_NE(DMRCP_HasAction(av, "Play"), 0);

        const HttpResult position = stack.soap(av, "GetPositionInfo", "<InstanceID>0</InstanceID>");
        EXPECT_EQ(position.Status, 200);
        EXPECT_NE(position.Body.find("<RelTime>0:00:05</RelTime>"), std::string::npos);

        // Subscribe, with the callback on this side's address, then renew at half of 4 s.
        stack.runner->onChain([&] { DMRCP_SubscribeForUPnPEvents(av, &stack.context); });
        ASSERT_TRUE(waitFor([&] { return !stack.subscriptionId(av).empty(); }, std::chrono::seconds(10)));
        const std::string sid = stack.subscriptionId(av);
        const auto subscribe = renderer->requests().back();
        EXPECT_EQ(subscribe.Method, "SUBSCRIBE");
        // The callback names A's address and the event server's own port; the stack asks for 180 s
        // even though the renderer grants 4 s.
        EXPECT_EQ(subscribe.header("callback"),
                  "<http://" + pair.address('A') + ":" +
                      std::to_string(ILibWebServer_GetPortNumber(stack.context.EventServer)) + "/AVTransport/event>");
        EXPECT_EQ(subscribe.header("timeout"), "Second-180");
        // The answer's renewal timer is armed once its reference is taken.
        ASSERT_TRUE(waitFor([&] { return stack.seen.AddRefs.load() == 2; }));
        const size_t before = renderer->requestCount();
        stack.advance(2000);
        ASSERT_TRUE(renderer->waitForRequests(before + 1, 10000));
        const auto renewal = renderer->requests().back();
        EXPECT_EQ(renewal.header("sid"), sid);
        // A renewal carries the SID and no NT header, which is what sets it apart from a new
        // subscription.
        EXPECT_EQ(renewal.header("nt"), "");

        // A LastChange event reaches the callback still escaped; an unknown SID is refused.
        bool delivered = false;
        // The event is sent from inside B, where the renderer lives.
        pair.runIn('B', [&] {
            delivered = renderer->sendLastChange("AVTransport",
                                                 "&lt;Event&gt;&lt;TransportState val=\"PLAYING\"/&gt;&lt;/Event&gt;");
        });
        EXPECT_TRUE(delivered);
        ASSERT_TRUE(stack.seen.waitFor([&] { return !stack.seen.AvEvents.empty(); }));
        EXPECT_EQ(stack.seen.AvEvents.front(), "&lt;Event&gt;&lt;TransportState val=\"PLAYING\"/&gt;&lt;/Event&gt;");
        const std::string refused = rawExchange(
            pair.address('A'), ILibWebServer_GetPortNumber(stack.context.EventServer),
            "NOTIFY /AVTransport/event HTTP/1.1\r\nHOST: x\r\nSID: uuid:nobody\r\nCONTENT-LENGTH: 0\r\n\r\n");
        // A NOTIFY with a SID the stack does not know gets a 412 answer.
        EXPECT_EQ(refused.substr(0, 21), "HTTP/1.1 412 Failed\r\n");

        renderer->sendByebye();
        EXPECT_TRUE(stack.sighted(udn, 0));
        // The device is released while the Stack, and its chain, still exist.
        stack.destroy(root);
    });
    renderer->stop();
}

TEST(UpnpRendererNamespace, HostileRendererAnswers)
{
    // The same setup as the first test, with the fake renderer's default subscription length.
    NamespacePair pair;
    if (!pair.ok())
        GTEST_SKIP() << "network namespaces cannot be made here";
    FakeRenderer::Options options;
    options.Address = pair.address('B');
    std::unique_ptr<FakeRenderer> renderer;
    ASSERT_TRUE(pair.runIn('B', [&] {
        renderer = std::make_unique<FakeRenderer>(options);
        ASSERT_TRUE(renderer->start());
        ASSERT_TRUE(renderer->startSsdp());
    }));
    const std::string udn = options.Uuid.substr(5);

    pair.runIn('A', [&] {
        Stack stack;
        ASSERT_TRUE(stack.sighted(udn, -1));
        DMRCP_Device* root = stack.describe(renderer->descriptionUrl());
        ASSERT_NE(root, nullptr);
        DMRCP_Service* av = DMRCP_GetService_AVTransport(root);

        // With SoapFault set, an action is answered 500 with the fault code in the body.
        renderer->setOptions([](FakeRenderer::Options& o) { o.SoapFault = 701; });
        HttpResult fault = stack.soap(av, "Play", "<InstanceID>0</InstanceID><Speed>1</Speed>");
        EXPECT_EQ(fault.Status, 500);
        EXPECT_NE(fault.Body.find("<errorCode>701</errorCode>"), std::string::npos);

        renderer->setOptions([](FakeRenderer::Options& o) {
            o.SoapFault = 0;
            o.EmptyServerError = true;
        });
        // A 500 with an empty body still completes with its status.
        HttpResult empty = stack.soap(av, "Play", "<InstanceID>0</InstanceID><Speed>1</Speed>");
        EXPECT_EQ(empty.Status, 500);
        EXPECT_TRUE(empty.Body.empty());

        // Silence: the request fails without a header once the response time-out passes.
        renderer->setOptions([](FakeRenderer::Options& o) {
            o.EmptyServerError = false;
            o.SilentActions = true;
        });
        const size_t before = renderer->requestCount();
        // The clock is moved only once the renderer has the Stop request, so the pending request
        // is what the time-out strikes; the test thread stays blocked in soap() meanwhile.
        std::thread advancer([&] {
            renderer->waitForRequests(before + 1, 10000);
            stack.advance(ILibWebClient_DefaultResponseTimeoutMs);
        });
        HttpResult silent = stack.soap(av, "Stop", "<InstanceID>0</InstanceID>");
        advancer.join();
        EXPECT_EQ(silent.Status, -1);
        renderer->setOptions([](FakeRenderer::Options& o) { o.SilentActions = false; });

        // Chunked and close-delimited descriptions read the same as a sized one.
        for (auto framing : {FakeRenderer::BodyFraming::Chunked, FakeRenderer::BodyFraming::CloseDelimited}) {
            renderer->setOptions([framing](FakeRenderer::Options& o) { o.Framing = framing; });
            DMRCP_Device* again = stack.describe(renderer->descriptionUrl());
            ASSERT_NE(again, nullptr) << static_cast<int>(framing);
            EXPECT_EQ(countServices(again), 3);
            EXPECT_EQ(again->ScpdError, 0);
            stack.destroy(again);
        }
        renderer->setOptions([](FakeRenderer::Options& o) { o.Framing = FakeRenderer::BodyFraming::Length; });

        // A moved description is announced at its new location and fetched from there.
        renderer->setOptions([](FakeRenderer::Options& o) { o.MovedDescription = true; });
        renderer->sendAlive();
        ASSERT_TRUE(stack.sighted(udn, -1, renderer->descriptionUrl()));
        DMRCP_Device* moved = stack.describe(renderer->descriptionUrl());
        ASSERT_NE(moved, nullptr);
        EXPECT_STREQ(moved->LocationURL, renderer->descriptionUrl().c_str());
        stack.destroy(moved);
        stack.destroy(root);
    });
    renderer->stop();
}

TEST(UpnpRendererNamespace, RealRendererFromDiscoveryToByebye)
{
    // The test is skipped when the renderer program is not installed.
    if (std::system("command -v gmediarender >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gmediarender is not installed (scripts/setup-deps installs it)";
    NamespacePair pair;
    if (!pair.ok())
        GTEST_SKIP() << "network namespaces cannot be made here";
    // The UUID ends in 100000000000 plus the process id, a 12-digit group for any pid below
    // 900000000000, so concurrent runs advertise distinct devices; the log path is per process as
    // well.
    const std::string uuid = "7f3d2c1b-0a99-4e88-8d77-" + std::to_string(100000000000 + ::getpid());
    const std::string log = "/tmp/veylis-renderer-" + std::to_string(::getpid()) + ".log";
    // The renderer runs in B on B's interface, with audio and video sent to sinks that discard
    // them; its pid is returned for stopping.
    const pid_t renderer =
        pair.spawnInB({"gmediarender", "-I", pair.interfaceName('B'), "-f", "Namespace Renderer", "-u", uuid,
                       "--gstout-audiosink", "fakesink", "--gstout-videosink", "fakesink", "--logfile", "stdout"},
                      log);
    ASSERT_GT(renderer, 0);

    pair.runIn('A', [&] {
        Stack stack;
        // The renderer may come up after the first search: the 8 s burst finds it then.
        ASSERT_TRUE(stack.seen.waitFor(
            [&] {
                for (const Sighting& s : stack.seen.Sightings)
                    if (s.Udn == uuid && s.Alive != 0)
                        return true;
                return false;
            },
            20000));
        // Reading under the lock, the last matching sighting wins, so a later announcement's
        // location is used.
        std::string location;
        {
            std::lock_guard<std::mutex> lock(stack.seen.Lock);
            for (const Sighting& s : stack.seen.Sightings)
                if (s.Udn == uuid && s.Alive != 0)
                    location = s.Location;
        }
        DMRCP_Device* root = stack.describe(location);
        ASSERT_NE(root, nullptr);
        // This UUID carries no prefix, so it compares with UDN as it stands.
        EXPECT_STREQ(root->UDN, uuid.c_str());
        EXPECT_STREQ(root->FriendlyName, "Namespace Renderer");
        EXPECT_EQ(root->ScpdError, 0);
        DMRCP_Service* av = DMRCP_GetService_AVTransport(root);
        DMRCP_Service* rc = DMRCP_GetService_RenderingControl(root);
        ASSERT_NE(av, nullptr);
        ASSERT_NE(rc, nullptr);
        ASSERT_NE(DMRCP_GetService_ConnectionManager(root), nullptr);
        EXPECT_NE(DMRCP_HasAction(av, "SetAVTransportURI"), 0);
        EXPECT_NE(DMRCP_HasAction(rc, "SetVolume"), 0);

        const HttpResult transport = stack.soap(av, "GetTransportInfo", "<InstanceID>0</InstanceID>");
        EXPECT_EQ(transport.Status, 200);
        EXPECT_NE(transport.Body.find("CurrentTransportState"), std::string::npos);

        // Subscriptions: the renderer's first event arrives, and the renewal keeps the id.
        stack.runner->onChain([&] {
            DMRCP_SubscribeForUPnPEvents(av, &stack.context);
            DMRCP_SubscribeForUPnPEvents(rc, &stack.context);
        });
        ASSERT_TRUE(waitFor([&] { return !stack.subscriptionId(av).empty() && !stack.subscriptionId(rc).empty(); },
                            std::chrono::seconds(10)));
        const std::string sid = stack.subscriptionId(av);
        // The first AVTransport event, arriving without any action from the test, is expected to
        // name TransportState.
        ASSERT_TRUE(stack.seen.waitFor([&] { return !stack.seen.AvEvents.empty(); }));
        EXPECT_NE(stack.seen.AvEvents.front().find("TransportState"), std::string::npos);
        // Each answer with a TIMEOUT holds one reference for its renewal timer;
        // an hour later both renewals have been answered and scheduled again.
        ASSERT_TRUE(waitFor([&] { return stack.seen.AddRefs.load() == 4 && stack.seen.References.load() == 2; }));
        // An hour ahead is past the renewal time of both subscriptions.
        stack.advance(3600 * 1000);
        // The renewal answer's reference is taken before the old one is let go.
        ASSERT_TRUE(waitFor([&] { return stack.seen.AddRefs.load() == 6 && stack.seen.References.load() == 2; },
                            std::chrono::seconds(10)));
        // One timer per subscription remains in the monitor.
        EXPECT_EQ(ILibLifeTime_Count(stack.context.TimerMonitor), 2);
        EXPECT_EQ(stack.subscriptionId(av), sid);

        // The count taken before SetVolume limits the search below to events that arrive after it.
        size_t rcEvents = 0;
        {
            std::lock_guard<std::mutex> lock(stack.seen.Lock);
            rcEvents = stack.seen.RcEvents.size();
        }
        const HttpResult volume = stack.soap(
            rc, "SetVolume", "<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredVolume>42</DesiredVolume>");
        EXPECT_EQ(volume.Status, 200);
        // The renderer sends the change from a worker of its own, which a
        // loaded machine may not run for seconds.
        EXPECT_TRUE(stack.seen.waitFor(
            [&] {
                for (size_t i = rcEvents; i < stack.seen.RcEvents.size(); ++i)
                    if (stack.seen.RcEvents[i].find("42") != std::string::npos)
                        return true;
                return false;
            },
            30000));
        // An action the renderer does not know is answered 500.
        const HttpResult unknown = stack.soap(av, "NoSuchAction", "<InstanceID>0</InstanceID>");
        EXPECT_EQ(unknown.Status, 500);

        // The renderer withdraws itself when it ends.
        NamespacePair::stop(renderer);
        EXPECT_TRUE(stack.sighted(uuid, 0));
        stack.destroy(root);
    });
    NamespacePair::stop(renderer);
    // The per-process log is removed once the renderer has stopped.
    std::remove(log.c_str());
}
