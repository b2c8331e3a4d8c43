// The renderer's further connections against the scripted renderer in a
// namespace pair: CurrentConnectionIDs events adding and removing them,
// events held while a PrepareForConnection is in flight, protocolInfo
// checks, the discovery that asks the ConnectionManager first; and the
// pointer stack of the control point.
#include "FakeRenderer.h"
#include "dlna/control/DMRCP_ControlPoint.h"
#include "dlna/control/RCPLayer.h"
#include "dlna/upnp/ILibChain.h"
#include "dlna/upnp/ILibParsers.h"
#include "support/ChainRunner.h"
#include "support/NamespacePair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace
{

// One ConnectionAdded report: the connection's ID (-1 when the callback got no connection), the
// error code, and the tag the caller passed to RCP_CreateConnection.
struct Added
{
    int id;
    int error;
    void* tag;
};

// What the layer reported; written on the chain thread.
struct Recorder
{
    // Guards every field, since the callbacks push from the chain thread while the tests read from
    // their own thread.
    std::mutex lock;
    AVRenderer* renderer = nullptr;
    std::vector<Added> added;
    std::vector<int> removed;

    bool hasAdded(int id)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const Added& a : added)
            if (a.id == id)
                return true;
        return false;
    }
};

// The callbacks are plain function pointers with no user data, so they reach the recorder through
// this global. Each test points it at its own Recorder and clears it after the chain is gone.
Recorder* g_recorder = nullptr;

// A failed prepare reports a null connection, recorded as ID -1;
// FailedPrepareStillAppliesTheHeldEvent waits for exactly that entry.
void OnConnectionAdded(AVRenderer*, AVRendererConnection* c, int error, void* tag)
{
    std::lock_guard<std::mutex> guard(g_recorder->lock);
    g_recorder->added.push_back({c ? c->ConnectionID : -1, error, tag});
}

void OnConnectionRemoved(AVRenderer*, AVRendererConnection* c)
{
    std::lock_guard<std::mutex> guard(g_recorder->lock);
    g_recorder->removed.push_back(c->ConnectionID);
}

void OnRendererAdded(RCPToken*, AVRenderer* r)
{
    // The per-connection callbacks are set before the renderer is published under the lock that
    // the tests poll.
    r->ConnectionAdded = OnConnectionAdded;
    r->ConnectionRemoved = OnConnectionRemoved;
    std::lock_guard<std::mutex> guard(g_recorder->lock);
    g_recorder->renderer = r;
}

std::string Http200(const std::string& body)
{
    // Content-Length is the body's byte count, so the fake can serve this as a complete HTTP
    // response.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
}

// A RenderingControl with volume and mute on one "Master" channel.
std::string RenderingControlScpd()
{
    // Only GetVolume and GetMute are declared. The state table gives Volume the range 0 to 100 and
    // allows Master as the only channel value.
    return "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
           "<minor>0</minor></specVersion><actionList><action><name>GetVolume</name></action><action><name>GetMute"
           "</name></action></actionList><serviceStateTable><stateVariable sendEvents=\"no\"><name>Volume</name>"
           "<dataType>ui2</dataType><allowedValueRange><minimum>0</minimum><maximum>100</maximum></allowedValueRange>"
           "</stateVariable><stateVariable sendEvents=\"no\"><name>Mute</name><dataType>boolean</dataType>"
           "</stateVariable><stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Channel</name><dataType>string"
           "</dataType><allowedValueList><allowedValue>Master</allowedValue></allowedValueList></stateVariable>"
           "</serviceStateTable></scpd>";
}

// The layer on a chain in namespace A, the scripted renderer in B.
class ConnectionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skips rather than fails on hosts where namespaces cannot be made; TearDown still runs
        // and handles the null runner and fake.
        if (!pair.ok())
            GTEST_SKIP() << "network namespaces cannot be made here";
        g_recorder = &recorder;
        FakeRenderer::Options options;
        options.Address = pair.address('B');
        options.Connections = true;
        // The fake lists connection IDs 0 and 5 and answers SSDP from namespace B; it is built,
        // given its routes and started inside B so its sockets belong to B.
        options.ConnectionIDs = "0,5";
        ASSERT_TRUE(pair.runIn('B', [&] {
            fake = std::make_unique<FakeRenderer>(options);
            fake->setRoute("/RenderingControl/scpd.xml", {Http200(RenderingControlScpd())});
            ASSERT_TRUE(fake->start());
            ASSERT_TRUE(fake->startSsdp());
        }));
    }

    void TearDown() override
    {
        // The chain is stopped in namespace A first, and only then are the global hooks, the
        // discovery switch and the recorder pointer cleared, so no callback can run against them
        // afterwards. The fake stops last.
        if (runner)
            pair.runIn('A', [&] { runner.reset(); });
        RendererAdded = nullptr;
        // RCP_ProtocolInfoDiscovery is a global switch; resetting it keeps one test's setting out
        // of the next test.
        RCP_ProtocolInfoDiscovery = 0;
        g_recorder = nullptr;
        if (fake)
            fake->stop();
    }

    // Starts the layer in namespace A and waits for the renderer's report.
    AVRenderer* startLayer()
    {
        // Installed before the chain exists, so the first renderer report is not missed.
        RendererAdded = OnRendererAdded;
        pair.runIn('A',
                   [&] { runner = std::make_unique<ChainRunner>([](ILibChain* chain) { CreateRendererCP(chain); }); });
        // The result of waitFor is not checked here. On a timeout the returned pointer is null,
        // and each caller's ASSERT_NE stops the test.
        waitFor(
            [&] {
                std::lock_guard<std::mutex> guard(recorder.lock);
                return recorder.renderer != nullptr;
            },
            std::chrono::seconds(20));
        std::lock_guard<std::mutex> guard(recorder.lock);
        return recorder.renderer;
    }

    // Delivers a CurrentConnectionIDs event; once it returns true the layer
    // has handled it. Retries while the subscription is still being made.
    bool sendIds(const std::string& ids)
    {
        bool delivered = false;
        waitFor(
            [&] {
                // Each attempt runs in namespace B. sendEvent returns false until the layer has
                // subscribed, so waitFor keeps retrying for up to 15 seconds.
                pair.runIn('B', [&] { delivered = fake->sendEvent("ConnectionManager", "CurrentConnectionIDs", ids); });
                return delivered;
            },
            std::chrono::seconds(15));
        return delivered;
    }

    // Reads the renderer on the chain thread.
    template <typename F>
    auto onChain(F fn) -> decltype(fn())
    {
        // Default-constructed first, so if onChain's 10-second wait ends without running fn, the
        // caller gets an empty or zero value.
        decltype(fn()) result{};
        runner->onChain([&] { result = fn(); }, std::chrono::seconds(10));
        return result;
    }

    std::vector<int> ids(AVRenderer* r)
    {
        // Walks the Connections chain in its own order; tests compare this order directly, so an
        // ID listed before 0 was put at the head.
        return onChain([r] {
            std::vector<int> out;
            for (AVRendererConnection* c = r->Connections; c; c = c->Next)
                out.push_back(c->ConnectionID);
            return out;
        });
    }

    NamespacePair pair;
    Recorder recorder;
    std::unique_ptr<FakeRenderer> fake;
    std::unique_ptr<ChainRunner> runner;
};

TEST_F(ConnectionsTest, EventsAddAndRemoveConnections)
{
    AVRenderer* r = startLayer();
    ASSERT_NE(r, nullptr);
    // Without protocolInfo discovery, only the discovery connection (ID 0) exists after start,
    // although the fake lists 0 and 5.
    EXPECT_EQ(ids(r), std::vector<int>({0}));
    // Discovery leaves the renderer's protocolInfo list empty.
    EXPECT_EQ(RCP_CompatibleWithProtocolInfo(&r->Connection, "http-get:*:video/mp4:*"), 0);

    // The discovery connection is never added or removed by an event.
    ASSERT_TRUE(sendIds("0"));
    EXPECT_EQ(ids(r), std::vector<int>({0}));
    // An ID that is already known does not become pending.
    EXPECT_TRUE(onChain([r] { return r->PendingConnectionIDs.empty(); }));

    // 5 is new, so the layer asks the renderer about it. The test then waits for the add report,
    // not just for the event's delivery.
    ASSERT_TRUE(sendIds("5,0"));
    ASSERT_TRUE(waitFor([&] { return recorder.hasAdded(5); }, std::chrono::seconds(15)));
    EXPECT_EQ(ids(r), std::vector<int>({5, 0}));
    // The new connection sits at the head of the chain, before the discovery connection.
    AVRendererConnection* five = onChain([r] { return r->Connections; });
    // The new connection uses 5 as both its AVTransport and RenderingControl instance IDs.
    EXPECT_EQ(five->AVTransportID, 5);
    EXPECT_EQ(five->RenderingControlID, 5);
    EXPECT_EQ(five->ProtocolInfo, "http-get:*:video/mp4:*");
    EXPECT_EQ(five->PlayMedia, std::vector<std::string>({"__INVALID__"}));
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        EXPECT_EQ(recorder.added.back().error, 0);
    }
    // Its state was fetched with its own InstanceIDs.
    EXPECT_EQ(fake->countActions("GetTransportInfo", "<InstanceID>5</InstanceID>"), 1u);
    EXPECT_EQ(fake->countActions("GetVolume", "<InstanceID>5</InstanceID>"), 1u);
    EXPECT_TRUE(onChain([r] { return r->PendingConnectionIDs.empty(); }));

    // A LastChange event of its InstanceID reaches it, not the discovery connection.
    const int before = onChain([r] { return r->Connection.TransportState; });
    bool delivered = false;
    pair.runIn('B', [&] {
        delivered = fake->sendLastChange("AVTransport",
                                         FakeRenderer::escapeXml("<Event><InstanceID val=\"5\">"
                                                                 "<TransportState val=\"PAUSED_PLAYBACK\"/>"
                                                                 "</InstanceID></Event>"));
    });
    ASSERT_TRUE(delivered);
    // PAUSED_PLAYBACK is stored as state index 2 on connection 5 alone.
    EXPECT_EQ(onChain([five] { return five->TransportState; }), 2);
    EXPECT_EQ(onChain([r] { return r->Connection.TransportState; }), before);

    // Compatibility is judged against the connection's own protocolInfo, so only the mp4 entry
    // passes.
    EXPECT_EQ(RCP_CompatibleWithProtocolInfo(five, "http-get:*:video/mp4:*"), 1);
    EXPECT_EQ(RCP_CompatibleWithProtocolInfo(five, "http-get:*:audio/mpeg:*"), 0);

    // The same list in another order changes nothing; a list without 5 removes it.
    ASSERT_TRUE(sendIds("0,5"));
    EXPECT_EQ(ids(r), std::vector<int>({5, 0}));
    ASSERT_TRUE(sendIds("0"));
    EXPECT_EQ(ids(r), std::vector<int>({0}));
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        EXPECT_EQ(recorder.removed, std::vector<int>({5}));
    }

    // Lists that are not plain decimal IDs are ignored whole.
    for (const char* hostile : {"0,5x", "0,-5", "0,99999999999", "0,+5"}) {
        ASSERT_TRUE(sendIds(hostile));
        EXPECT_EQ(ids(r), std::vector<int>({0})) << hostile;
        EXPECT_TRUE(onChain([r] { return r->PendingConnectionIDs.empty(); })) << hostile;
    }
}

TEST_F(ConnectionsTest, TwoEventsAskForANewConnectionOnce)
{
    AVRenderer* r = startLayer();
    ASSERT_NE(r, nullptr);
    // Holding GetCurrentConnectionInfo keeps the first ask open while the second identical event
    // arrives.
    pair.runIn('B', [&] { fake->holdAction("GetCurrentConnectionInfo", true); });
    ASSERT_TRUE(sendIds("0,7"));
    ASSERT_TRUE(sendIds("0,7"));
    // The second event found 7 already pending, so the set holds it once and no second ask was
    // sent.
    EXPECT_EQ(onChain([r] { return r->PendingConnectionIDs; }), std::set<std::string>({"7"}));
    pair.runIn('B', [&] { fake->holdAction("GetCurrentConnectionInfo", false); });
    ASSERT_TRUE(waitFor([&] { return recorder.hasAdded(7); }, std::chrono::seconds(15)));
    // One ask from the event, one from the state fetch.
    EXPECT_EQ(fake->countActions("GetCurrentConnectionInfo", "<ConnectionID>7</ConnectionID>"), 2u);
    // 7 was prepended, like 5 in the test above.
    EXPECT_EQ(ids(r), std::vector<int>({7, 0}));
}

TEST_F(ConnectionsTest, EventDuringPrepareIsHeldUntilItAnswers)
{
    AVRenderer* r = startLayer();
    ASSERT_NE(r, nullptr);
    // With PrepareForConnection held, PendingPrepares stays at 1 while the event comes in.
    pair.runIn('B', [&] { fake->holdAction("PrepareForConnection", true); });
    int tag = 0;
    RCP_CreateConnection(r, "http-get:*:video/mp4:*", &tag);
    // Polls the fake's action log from the test thread until the prepare request has reached the
    // fake.
    ASSERT_TRUE(waitFor([&] { return fake->countActions("PrepareForConnection") == 1; }, std::chrono::seconds(15)));
    // The renderer already lists the connection it is making (9) and another (6).
    ASSERT_TRUE(sendIds("0,9,6"));
    // While a prepare is outstanding, the event's text is stored whole in DeferredConnectionIDs,
    // and no ID becomes pending yet.
    EXPECT_TRUE(onChain([r] {
        return r->PendingPrepares == 1 && r->HasDeferredConnectionIDs && r->DeferredConnectionIDs == "0,9,6" &&
            r->PendingConnectionIDs.empty();
    }));
    pair.runIn('B', [&] { fake->holdAction("PrepareForConnection", false); });
    // Releasing the prepare makes the layer apply the held list, and both 9 and 6 get add reports.
    ASSERT_TRUE(waitFor([&] { return recorder.hasAdded(9) && recorder.hasAdded(6); }, std::chrono::seconds(15)));
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        for (const Added& a : recorder.added) {
            if (a.id == 9) {
                // 9 carries the caller's tag and no error, so it is the connection the prepare
                // produced.
                EXPECT_EQ(a.tag, &tag);
                EXPECT_EQ(a.error, 0);
            }
        }
    }
    // The request carries the asked-for protocolInfo, peer manager "/", peer ID -1 and direction
    // Input.
    EXPECT_EQ(fake->countActions("PrepareForConnection",
                                 "<RemoteProtocolInfo>http-get:*:video/mp4:*</RemoteProtocolInfo>"
                                 "<PeerConnectionManager>/</PeerConnectionManager>"
                                 "<PeerConnectionID>-1</PeerConnectionID><Direction>Input"),
              1u);
    // The new connection is asked for only by its own state fetch.
    EXPECT_EQ(fake->countActions("GetCurrentConnectionInfo", "<ConnectionID>9</ConnectionID>"), 1u);
    // 6 came only from the held list, so it is asked about twice, as 7 was in the test above.
    EXPECT_EQ(fake->countActions("GetCurrentConnectionInfo", "<ConnectionID>6</ConnectionID>"), 2u);
    std::vector<int> list = ids(r);
    // Sorted so the check does not depend on which of 9 and 6 was added first.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, std::vector<int>({0, 6, 9}));
    EXPECT_TRUE(onChain(
        [r] { return r->PendingPrepares == 0 && !r->HasDeferredConnectionIDs && r->PendingConnectionIDs.empty(); }));

    // Closing sends ConnectionComplete; the renderer's next list removes it.
    AVRendererConnection* nine = onChain([r] { return RCP_FindConnection(r, 9); });
    RCP_CloseConnection(nine);
    EXPECT_TRUE(waitFor([&] { return fake->countActions("ConnectionComplete", "<ConnectionID>9</ConnectionID>") == 1; },
                        std::chrono::seconds(15)));
    // Only the renderer's next list, without 9, takes 9 out of the chain.
    ASSERT_TRUE(sendIds("0,6"));
    list = ids(r);
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, std::vector<int>({0, 6}));
}

TEST_F(ConnectionsTest, FailedPrepareStillAppliesTheHeldEvent)
{
    AVRenderer* r = startLayer();
    ASSERT_NE(r, nullptr);
    pair.runIn('B', [&] { fake->holdAction("PrepareForConnection", true); });
    int tag = 0;
    RCP_CreateConnection(r, "http-get:*:video/mp4:*", &tag);
    ASSERT_TRUE(waitFor([&] { return fake->countActions("PrepareForConnection") == 1; }, std::chrono::seconds(15)));
    // 4 arrives while the prepare is held, so the list is deferred.
    ASSERT_TRUE(sendIds("0,4"));
    // From here the renderer refuses every action.
    fake->setOptions([](FakeRenderer::Options& o) { o.SoapFault = 701; });
    pair.runIn('B', [&] { fake->holdAction("PrepareForConnection", false); });
    // The failed prepare reports a null connection, which OnConnectionAdded records as -1.
    ASSERT_TRUE(waitFor([&] { return recorder.hasAdded(-1); }, std::chrono::seconds(15)));
    {
        std::lock_guard<std::mutex> guard(recorder.lock);
        EXPECT_EQ(recorder.added.back().error, RCP_PREPARE_FAILED);
        EXPECT_EQ(recorder.added.back().tag, &tag);
    }
    // The held list was applied: 4 was asked for, and its refusal keeps it
    // pending, so a later event does not ask again.
    ASSERT_TRUE(
        waitFor([&] { return fake->countActions("GetCurrentConnectionInfo", "<ConnectionID>4</ConnectionID>") == 1; },
                std::chrono::seconds(15)));
    // The same list again after the refusal. 4 is still pending, so the count below stays at one
    // ask.
    ASSERT_TRUE(sendIds("0,4"));
    EXPECT_TRUE(onChain([r] {
        return r->PendingPrepares == 0 && !r->HasDeferredConnectionIDs &&
            r->PendingConnectionIDs == std::set<std::string>({"4"});
    }));
    // A refused connection never joins the chain.
    EXPECT_EQ(ids(r), std::vector<int>({0}));
    EXPECT_EQ(fake->countActions("GetCurrentConnectionInfo", "<ConnectionID>4</ConnectionID>"), 1u);
}

TEST_F(ConnectionsTest, ProtocolInfoDiscoveryReportsAfterTheConnections)
{
    // Set before the layer starts, so the discovery that asks the ConnectionManager runs first;
    // TearDown clears it.
    RCP_ProtocolInfoDiscovery = 1;
    AVRenderer* r = startLayer();
    ASSERT_NE(r, nullptr);
    // With discovery on, the renderer's protocolInfo list holds both entries, and
    // PrepareForConnection support is detected.
    EXPECT_EQ(onChain([r] { return r->ProtocolInfo; }),
              std::vector<std::string>({"http-get:*:video/mp4:*", "http-get:*:audio/mpeg:*"}));
    EXPECT_EQ(onChain([r] { return r->SupportsPrepareForConnection; }), 1);
    // In the order the renderer listed them; ID 0 is the renderer's own record.
    EXPECT_EQ(ids(r), std::vector<int>({0, 5}));
    // The head is the renderer's embedded Connection member, which here stays ahead of 5.
    EXPECT_EQ(onChain([r] { return r->Connections; }), &r->Connection);
    EXPECT_EQ(RCP_CompatibleWithProtocolInfo(&r->Connection, "http-get:*:audio/mpeg:*"), 1);
    EXPECT_EQ(RCP_CompatibleWithProtocolInfo(&r->Connection, "http-get:*:image/jpeg:*"), 0);
    // Both connections' state was fetched before the report.
    EXPECT_EQ(fake->countActions("GetTransportInfo", "<InstanceID>0</InstanceID>"), 1u);
    EXPECT_EQ(fake->countActions("GetTransportInfo", "<InstanceID>5</InstanceID>"), 1u);
}

TEST(DlnaConnectionIDs, StrictDecimalLists)
{
    struct Row
    {
        const char* text;
        bool ok;
        std::vector<int> ids;
    };
    // Spaces around IDs and empty pieces are skipped, and empty text is a valid empty list.
    // 2147483647 is INT_MAX and passes, but one more fails. A letter, a hex prefix, a sign or a
    // space inside a number rejects the whole list.
    const Row rows[] = {
        {"0", true, {0}},
        {" 0 , 5 ", true, {0, 5}},
        {"", true, {}},
        {"0,,5,", true, {0, 5}},
        {"2147483647", true, {2147483647}},
        {"2147483648", false, {}},
        {"5a", false, {}},
        {"0x5", false, {}},
        {"-1", false, {}},
        {"+5", false, {}},
        {"5 6", false, {}},
    };
    for (const Row& row : rows) {
        // Seeded with 42, so each row also shows that the output is replaced: it holds only the
        // parsed IDs on success and is empty on failure.
        std::vector<int> ids = {42};
        EXPECT_EQ(RCP_ParseConnectionIDs(row.text, ids), row.ok) << row.text;
        EXPECT_EQ(ids, row.ids) << row.text;
    }
    std::string many;
    // Writes IDs 0 through RCP_MAX_CONNECTION_IDS, one more than the limit. The trailing comma
    // leaves an empty piece, which is skipped.
    for (size_t i = 0; i <= RCP_MAX_CONNECTION_IDS; ++i)
        many += std::to_string(i) + ",";
    std::vector<int> ids;
    EXPECT_FALSE(RCP_ParseConnectionIDs(many, ids));
}

namespace
{

// Atomic, because the chain thread increments these from the renderer callbacks while the test
// thread reads them.
std::atomic<int> g_renderersAdded{0};
std::atomic<int> g_renderersRemoved{0};

std::string Notify(const std::string& udn, const std::string& location, int maxAge = 1800)
{
    const std::string type = "urn:schemas-upnp-org:device:MediaRenderer:1";
    std::string text =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=" + std::to_string(maxAge) + "\r\n";
    // An empty location makes this an ssdp:byebye without a LOCATION header; otherwise it is
    // ssdp:alive. The USN is uuid:<udn>::<device type>.
    if (!location.empty())
        text += "LOCATION: " + location + "\r\n";
    return text + "NT: " + type + "\r\nNTS: ssdp:" + (location.empty() ? "byebye" : "alive") +
        "\r\nSERVER: Linux/6 UPnP/1.0 Test/1.0\r\nUSN: uuid:" + udn + "::" + type + "\r\n\r\n";
}

// From the calling thread's namespace to the control point's SSDP port.
void SendSsdp(const std::string& to, const std::string& datagram)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Sent unicast to port 1900 of the given address, not to the multicast group in the HOST
    // header. The sending socket belongs to the calling thread's namespace.
    address.sin_port = htons(1900);
    inet_pton(AF_INET, to.c_str(), &address.sin_addr);
    EXPECT_EQ(
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address),
        static_cast<ssize_t>(datagram.size()));
    close(fd);
}

} // namespace

// A renderer announced under one name while its description, fetched through
// another announcement, names the first: its byebye under the first name must
// still remove it (it was lost from the device table and leaked before).
TEST(DlnaControlPointDiscovery, ByebyeRemovesADeviceDescribedThroughAnotherAnnouncement)
{
    NamespacePair pair;
    if (!pair.ok())
        GTEST_SKIP() << "network namespaces cannot be made here";
    FakeRenderer::Options options;
    options.Address = pair.address('B');
    options.Connections = true;
    std::unique_ptr<FakeRenderer> fake;
    ASSERT_TRUE(pair.runIn('B', [&] {
        fake = std::make_unique<FakeRenderer>(options);
        fake->setRoute("/RenderingControl/scpd.xml", {Http200(RenderingControlScpd())});
        ASSERT_TRUE(fake->start());
    }));
    // Drops the first five characters of the fake's Uuid, because Notify writes its own uuid:
    // prefix before the name.
    const std::string udn = options.Uuid.substr(5);
    // The first announcement's description never comes: a listener that
    // takes the connection and says nothing.
    int silent = -1;
    uint16_t silentPort = 0;
    pair.runIn('A', [&] {
        // The zero-initialized port lets the kernel pick one, read back with getsockname. The
        // socket listens but never accepts or answers.
        silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, pair.address('A').c_str(), &address.sin_addr);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(silent, 4), 0);
        ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
        silentPort = ntohs(address.sin_port);
    });
    ASSERT_NE(silentPort, 0);

    Recorder recorder;
    g_recorder = &recorder;
    g_renderersRemoved = 0;
    RendererAdded = OnRendererAdded;
    // Counts removals from the chain thread.
    RendererRemoved = [](RCPToken*, AVRenderer*, int) { ++g_renderersRemoved; };
    std::unique_ptr<ChainRunner> runner;
    pair.runIn('A', [&] { runner = std::make_unique<ChainRunner>([](ILibChain* chain) { CreateRendererCP(chain); }); });
    const std::string silentUrl = "http://" + pair.address('A') + ":" + std::to_string(silentPort) + "/d.xml";
    // Sent under the fake's own UDN, pointing at the silent listener, so this description fetch
    // never completes.
    pair.runIn('A', [&] { SendSsdp(pair.address('A'), Notify(udn, silentUrl)); });
    // Sent under another name, pointing at the real description, whose UDN is udn. The renderer is
    // added through this announcement.
    pair.runIn('B', [&] { SendSsdp(pair.address('A'), Notify("0ther-name", fake->descriptionUrl())); });
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> guard(recorder.lock);
            return recorder.renderer != nullptr;
        },
        std::chrono::seconds(20)));
    // An empty location makes this the byebye under the first name.
    pair.runIn('A', [&] { SendSsdp(pair.address('A'), Notify(udn, "")); });
    EXPECT_TRUE(waitFor([] { return g_renderersRemoved.load() == 1; }, std::chrono::seconds(10)));

    // The chain is stopped in namespace A before the globals are cleared, in the same order as
    // ConnectionsTest::TearDown.
    pair.runIn('A', [&] { runner.reset(); });
    RendererAdded = nullptr;
    RendererRemoved = nullptr;
    g_recorder = nullptr;
    close(silent);
    fake->stop();
}

// A renderer announced under another name than its description's UDN, and
// announced again before each max-age runs out: reported once and kept (it
// expired and was fetched and reported anew at every max-age before).
TEST(DlnaControlPointDiscovery, ADeviceAnnouncedUnderAnotherNameIsRenewedNotReportedAgain)
{
    NamespacePair pair;
    if (!pair.ok())
        GTEST_SKIP() << "network namespaces cannot be made here";
    FakeRenderer::Options options;
    options.Address = pair.address('B');
    std::unique_ptr<FakeRenderer> fake;
    ASSERT_TRUE(pair.runIn('B', [&] {
        fake = std::make_unique<FakeRenderer>(options);
        fake->setRoute("/RenderingControl/scpd.xml", {Http200(RenderingControlScpd())});
        ASSERT_TRUE(fake->start());
    }));
    // Counts the fake's requests for its description path; a new fetch shows the control point has
    // reached a later announcement.
    auto descriptionFetches = [&] {
        size_t count = 0;
        for (const FakeRenderer::Request& request : fake->requests())
            count += request.Target == fake->descriptionPath() ? 1 : 0;
        return count;
    };

    g_renderersAdded = 0;
    g_renderersRemoved = 0;
    RendererAdded = [](RCPToken*, AVRenderer*) { ++g_renderersAdded; };
    RendererRemoved = [](RCPToken*, AVRenderer*, int) { ++g_renderersRemoved; };
    // Added to the chain's clock so the test can move time forward without sleeping.
    std::atomic<int64_t> offset{0};
    std::unique_ptr<ChainRunner> runner;
    pair.runIn('A', [&] {
        runner = std::make_unique<ChainRunner>([&](ILibChain* chain) {
            // The clock is set before CreateRendererCP, so the control point reads the shifted
            // time from its first use.
            ILibChain_SetClock(chain, [&offset] { return ILibTime_Count() + offset.load(); });
            CreateRendererCP(chain);
        });
    });
    constexpr int kMaxAge = 4;
    const std::string location = fake->descriptionUrl();
    pair.runIn('B', [&] { SendSsdp(pair.address('A'), Notify("0ther-name", location, kMaxAge)); });
    ASSERT_TRUE(waitFor([] { return g_renderersAdded.load() == 1; }, std::chrono::seconds(20)));

    // Each round: the announcement again, then a first announcement of a new
    // name whose description fetch shows the one before was handled; then
    // three quarters of the max-age pass.
    for (int round = 0; round < 4; ++round) {
        const size_t fetched = descriptionFetches();
        pair.runIn('B', [&] {
            SendSsdp(pair.address('A'), Notify("0ther-name", location, kMaxAge));
            SendSsdp(pair.address('A'), Notify("marker-" + std::to_string(round), location, kMaxAge));
        });
        ASSERT_TRUE(waitFor([&] { return descriptionFetches() > fetched; }, std::chrono::seconds(10)));
        // 4 × 750 = 3000 clock units per round. With ILibTime_Count in milliseconds, that is three
        // quarters of the 4-second max-age, and four rounds total 12000, three full max-ages.
        offset += kMaxAge * 750;
        // Waits for a pass through the chain after each clock jump before the next round starts.
        ASSERT_TRUE(runner->onChain([] {}));
    }
    ASSERT_TRUE(runner->onChain([] {}));
    EXPECT_EQ(g_renderersAdded.load(), 1);
    EXPECT_EQ(g_renderersRemoved.load(), 0);

    pair.runIn('A', [&] { runner.reset(); });
    RendererAdded = nullptr;
    RendererRemoved = nullptr;
    fake->stop();
}

TEST(DlnaControlPointStack, PushPopPeekFlush)
{
    // An empty stack is a null head pointer.
    DMRCP_StackCell* stack = nullptr;
    int a = 1;
    int b = 2;
    // Pop and Peek on an empty stack both return null.
    EXPECT_EQ(DMRCP_Pop(&stack), nullptr);
    EXPECT_EQ(DMRCP_Peek(&stack), nullptr);
    DMRCP_Push(&stack, &a);
    DMRCP_Push(&stack, &b);
    // Last pushed comes out first; Peek does not remove it.
    EXPECT_EQ(DMRCP_Peek(&stack), &b);
    EXPECT_EQ(DMRCP_Pop(&stack), &b);
    EXPECT_EQ(DMRCP_Pop(&stack), &a);
    EXPECT_EQ(DMRCP_Pop(&stack), nullptr);
    // Popping the last cell sets the head back to null.
    EXPECT_EQ(stack, nullptr);
    // Flush frees every cell (the sanitizer build checks for leaks).
    DMRCP_Push(&stack, &a);
    // A null value is pushed as an ordinary cell.
    DMRCP_Push(&stack, nullptr);
    DMRCP_Flush(&stack);
    EXPECT_EQ(stack, nullptr);
    // Every call accepts a null head pointer and does nothing.
    DMRCP_Push(nullptr, &a);
    EXPECT_EQ(DMRCP_Pop(nullptr), nullptr);
    EXPECT_EQ(DMRCP_Peek(nullptr), nullptr);
    DMRCP_Flush(nullptr);
}

} // namespace
