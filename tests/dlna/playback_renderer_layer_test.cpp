// The renderer control layer against the scripted renderer in a namespace
// pair: discovery up to the report, the exact SOAP arguments of the playback
// actions, LastChange events and the renderer's departure.
#include "FakeRenderer.h"
#include "dlna/control/RCPLayer.h"
#include "dlna/control/RendererLayerCP.h"
#include "support/NamespacePair.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace
{

// Tests drive the renderer layer in namespace side A against a scripted FakeRenderer served from
// side B. Http200, Scpd and Allowed build the HTTP replies and service descriptions that the
// renderer serves. Seen gathers the add and remove reports under one mutex and wakes waiters
// through its condition variable. Await turns a layer call that answers through a Reply callback
// into a blocking int. The first test follows one renderer from discovery to bye-bye; the second
// covers a USN with a doubled "uuid:" prefix, a restart, and a Seek that is refused before it is
// sent.
std::string Http200(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
}

// Splits the comma-separated names into actions that each have an empty argumentList, and puts the
// state variables in as raw XML. For example, "A,B" yields A, then start becomes 2, find returns
// npos, and B ends the loop. An empty string yields an empty actionList. A trailing comma adds no
// empty action, because start then equals the size.
std::string Scpd(const std::string& actions, const std::string& variables)
{
    std::string xml = "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1"
                      "</major><minor>0</minor></specVersion><actionList>";
    size_t start = 0;
    while (start < actions.size()) {
        size_t comma = actions.find(',', start);
        std::string name = actions.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        xml += "<action><name>" + name + "</name><argumentList/></action>";
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return xml + "</actionList><serviceStateTable>" + variables + "</serviceStateTable></scpd>";
}

// Builds one non-evented string variable that lists its allowed values in order; an empty list
// gives an empty allowedValueList.
std::string Allowed(const char* name, const std::vector<std::string>& values)
{
    std::string xml = std::string("<stateVariable sendEvents=\"no\"><name>") + name +
        "</name><dataType>string</dataType><allowedValueList>";
    for (const std::string& v : values)
        xml += "<allowedValue>" + v + "</allowedValue>";
    return xml + "</allowedValueList></stateVariable>";
}

// Volume on 10..60 and mute on one "Master" channel.
std::string RenderingControlScpd()
{
    // The Volume range here sets the minVolume and maxVolume that the first test expects.
    // LastChange is evented, so the renderer can push LastChange events.
    return Scpd("GetVolume,SetVolume,GetMute,SetMute",
                "<stateVariable sendEvents=\"no\"><name>Volume</name><dataType>ui2</dataType>"
                "<allowedValueRange><minimum>10</minimum><maximum>60</maximum><step>1</step>"
                "</allowedValueRange></stateVariable><stateVariable sendEvents=\"no\"><name>Mute"
                "</name><dataType>boolean</dataType></stateVariable>" +
                    Allowed("A_ARG_TYPE_Channel", {"Master"}) +
                    "<stateVariable sendEvents=\"yes\"><name>LastChange</name><dataType>string"
                    "</dataType></stateVariable>");
}

// Both vectors are guarded by lock, and each callback appends under that lock before it calls
// notify_all.
struct Seen
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<RendererLayer::Renderer> added;
    std::vector<RendererLayer::Renderer> removed;

    // The predicate overload checks the condition under the lock before it sleeps, so a report
    // that arrived earlier is not missed. It returns false only if the predicate still fails when
    // the time is up.
    bool wait(const std::function<bool()>& predicate, int seconds)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(seconds), predicate);
    }
};

// The promise is held through a shared_ptr, so the callback's copy keeps it alive even if a late
// reply comes after Await has returned. -9999 means that no reply came within 10 seconds.
int Await(const std::function<void(RendererLayer::Reply)>& send)
{
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    send([done](int code) { done->set_value(code); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return -9999;
    return result.get();
}

// Runs the default layer in side A and records what it reports.
struct LayerInA
{
    Seen seen;
    RendererLayerCP layer;

    // Both callbacks refer to seen. seen is declared before layer, so it is destroyed after layer,
    // and each test also calls Shutdown first.
    void start()
    {
        layer.Start(
            [&](const RendererLayer::Renderer& r) {
                std::lock_guard<std::mutex> guard(seen.lock);
                seen.added.push_back(r);
                seen.changed.notify_all();
            },
            [&](const RendererLayer::Renderer& r) {
                std::lock_guard<std::mutex> guard(seen.lock);
                seen.removed.push_back(r);
                seen.changed.notify_all();
            });
    }
};

TEST(DlnaRendererLayer, DiscoversActsAndFollowsEvents)
{
    NamespacePair pair;
    // The test is skipped, not failed, where the namespace pair cannot be set up.
    if (!pair.ok())
        GTEST_SKIP() << "network namespaces cannot be made here";
    FakeRenderer::Options options;
    options.Address = pair.address('B');
    std::unique_ptr<FakeRenderer> renderer;
    // The renderer is created inside B, so its HTTP and SSDP sockets belong to that namespace. Its
    // two SCPD routes must be set before start.
    ASSERT_TRUE(pair.runIn('B', [&] {
        renderer = std::make_unique<FakeRenderer>(options);
        renderer->setRoute(
            "/AVTransport/scpd.xml",
            {Http200(Scpd("SetAVTransportURI,Play,Pause,Stop,Seek,GetPositionInfo,GetTransportInfo,GetMediaInfo",
                          Allowed("TransportStatus", {"OK", "ERROR_OCCURRED"}) +
                              Allowed("A_ARG_TYPE_SeekMode", {"TRACK_NR", "REL_TIME"}) +
                              "<stateVariable sendEvents=\"yes\"><name>LastChange</name><dataType>string"
                              "</dataType></stateVariable>"))});
        renderer->setRoute("/RenderingControl/scpd.xml", {Http200(RenderingControlScpd())});
        ASSERT_TRUE(renderer->start());
        ASSERT_TRUE(renderer->startSsdp());
    }));
    // substr(5) drops the five characters of "uuid:", and the layer is expected to use what
    // remains as the key.
    const std::string udn = options.Uuid.substr(5);

    pair.runIn('A', [&] {
        LayerInA a;
        Seen& seen = a.seen;
        RendererLayerCP& layer = a.layer;
        a.start();
        ASSERT_TRUE(seen.wait([&] { return !seen.added.empty(); }, 20));
        RendererLayer::Renderer info;
        {
            std::lock_guard<std::mutex> guard(seen.lock);
            // The front entry is copied under the lock because the callbacks may still append from
            // the layer's thread.
            info = seen.added.front();
        }
        EXPECT_EQ(info.key, udn);
        EXPECT_EQ(info.address, pair.address('B'));
        EXPECT_EQ(info.friendlyName, "Scripted Renderer");
        EXPECT_TRUE(info.supportsVolume);
        EXPECT_TRUE(info.supportsMute);
        EXPECT_EQ(info.minVolume, 10);
        EXPECT_EQ(info.maxVolume, 60);
        RendererLayer::Connection connection;
        // Here GetConnection returns true for a discovered key; after bye-bye it returns false.
        ASSERT_TRUE(layer.GetConnection(udn, connection));
        // GetVolume answered 30 on a range of 10..60.
        EXPECT_EQ(connection.volume, 40);

        // Only requests logged after this point are searched, so the SCPD fetches and the
        // GetVolume read made during discovery do not count.
        const size_t before = renderer->requestCount();
        EXPECT_EQ(Await([&](RendererLayer::Reply r) { layer.Pause(udn, r); }), 0);
        // 3725 seconds is 1 h 2 min 5 s, which the layer sends as REL_TIME "01:02:05". REL_TIME is
        // one of the two seek modes that this AVTransport allows.
        EXPECT_EQ(Await([&](RendererLayer::Reply r) { layer.Seek(udn, 3725, r); }), 0);
        // 50 percent of the 10..60 range is 10 + 0.5 × 50 = 35, which becomes DesiredVolume. The
        // channel "master" goes out as given, not as the listed "Master".
        EXPECT_EQ(Await([&](RendererLayer::Reply r) { layer.SetVolume(udn, "master", 50, r); }), 0);
        EXPECT_EQ(Await([&](RendererLayer::Reply r) { layer.SetMute(udn, "master", true, r); }), 0);
        std::vector<FakeRenderer::Request> requests = renderer->requests();
        // The check allows more than four new requests, and the bodies are searched only by
        // substring, so other traffic and the order of requests do not matter.
        ASSERT_GE(requests.size(), before + 4);
        std::vector<std::string> bodies;
        for (size_t i = before; i < requests.size(); ++i)
            bodies.push_back(requests[i].Body);
        auto sent = [&](const std::string& text) {
            for (const std::string& body : bodies)
                if (body.find(text) != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(sent("<InstanceID>0</InstanceID></u:Pause>"));
        EXPECT_TRUE(sent("<Unit>REL_TIME</Unit><Target>01:02:05</Target>"));
        EXPECT_TRUE(sent("<Channel>master</Channel><DesiredVolume>35</DesiredVolume>"));
        EXPECT_TRUE(sent("<Channel>master</Channel><DesiredMute>1</DesiredMute>"));

        // The scripted renderer answers GetCurrentConnectionInfo without its
        // outputs: the first step fails unreadable and ends the fetch.
        EXPECT_EQ(Await([&](RendererLayer::Reply r) { layer.ReAcquireConnectionState(udn, r); }), 8);

        bool delivered = false;
        pair.runIn('B', [&] {
            // The event text is XML-escaped because it travels as the value of the LastChange
            // variable. The test expects PAUSED_PLAYBACK to appear as transportState 2.
            delivered = renderer->sendLastChange(
                "AVTransport",
                FakeRenderer::escapeXml("<Event><InstanceID val=\"0\"><TransportState val=\"PAUSED_PLAYBACK\"/>"
                                        "<TransportStatus val=\"ERROR_OCCURRED\"/></InstanceID></Event>"));
        });
        EXPECT_TRUE(delivered);
        // Events arrive on another thread, so the state is polled every 50 ms for up to 10
        // seconds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            layer.GetConnection(udn, connection);
            if (connection.transportState == 2)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(connection.transportState, 2);
        EXPECT_EQ(connection.transportStatus, "ERROR_OCCURRED");

        // A new search forgets the renderer, reporting it removed, and finds it again.
        RCP_SearchDevice();
        // Forgetting and finding the renderer again counts as one more removal and one more
        // addition.
        EXPECT_TRUE(seen.wait([&] { return seen.removed.size() == 1 && seen.added.size() == 2; }, 15));

        pair.runIn('B', [&] { renderer->sendByebye(); });
        // The bye-bye is the second removal.
        EXPECT_TRUE(seen.wait([&] { return seen.removed.size() == 2; }, 10));
        EXPECT_FALSE(layer.GetConnection(udn, connection));
        // -1000 is the result when a Play goes to a key that is no longer known.
        EXPECT_EQ(Await([&](RendererLayer::Reply r) { layer.Play(udn, r); }), -1000);
        layer.Shutdown();
    });
    // The FakeRenderer outlives side A's run and is stopped only after the layer has shut down.
    renderer->stop();
}

// A renderer whose own name starts with "uuid:" (its USN reads
// "uuid:uuid:..."): it leaves when it says bye-bye, and once restarted it is
// found again. A Seek on it, whose AVTransport allows no seek unit, fails at
// once instead of never answering.
TEST(DlnaRendererLayer, RestartedRendererNamedUuidUuidIsFoundAgainAndSeekWithoutUnitFails)
{
    NamespacePair pair;
    if (!pair.ok())
        GTEST_SKIP() << "network namespaces cannot be made here";
    FakeRenderer::Options options;
    options.Address = pair.address('B');
    // Only the first prefix is stripped, so the key itself begins with "uuid:".
    options.Uuid = "uuid:uuid:0d5e2c1a-77aa-4b3c-9d10-5e6f7a8b9c0d";
    std::unique_ptr<FakeRenderer> renderer;
    // Each call builds a fresh FakeRenderer, and assigning to the unique_ptr destroys the previous
    // one. sendAlive announces it at once instead of waiting for a search.
    auto startRenderer = [&] {
        return pair.runIn('B', [&] {
            renderer = std::make_unique<FakeRenderer>(options);
            // Its AVTransport (the scripted default) names no seek unit.
            renderer->setRoute("/RenderingControl/scpd.xml", {Http200(RenderingControlScpd())});
            ASSERT_TRUE(renderer->start());
            ASSERT_TRUE(renderer->startSsdp());
            renderer->sendAlive();
        });
    };
    ASSERT_TRUE(startRenderer());
    const std::string key = options.Uuid.substr(5);

    pair.runIn('A', [&] {
        LayerInA a;
        a.start();
        ASSERT_TRUE(a.seen.wait([&] { return a.seen.added.size() == 1; }, 20));
        EXPECT_EQ(a.seen.added.front().key, key);
        // RCP_NOT_SENT comes back at once, and countActions confirms that no Seek request reached
        // the renderer.
        EXPECT_EQ(Await([&](RendererLayer::Reply r) { a.layer.Seek(key, 30, r); }), RCP_NOT_SENT);
        EXPECT_EQ(renderer->countActions("Seek"), 0u);

        pair.runIn('B', [&] {
            renderer->sendByebye();
            // The bye-bye goes out before stop, so the layer hears of the departure rather than
            // finding a silent device.
            renderer->stop();
        });
        EXPECT_TRUE(a.seen.wait([&] { return a.seen.removed.size() == 1; }, 10));
        // The restart keeps the same Uuid, so the same key must become reachable again.
        ASSERT_TRUE(startRenderer());
        EXPECT_TRUE(a.seen.wait([&] { return a.seen.added.size() == 2; }, 20));
        RendererLayer::Connection connection;
        EXPECT_TRUE(a.layer.GetConnection(key, connection));
        a.layer.Shutdown();
    });
    renderer->stop();
}

} // namespace
