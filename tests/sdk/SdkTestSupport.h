/*
 * Shared helpers for the SDK tests: a polling wait, receiver addresses, a wrapped unified receiver
 * and two recording facades. The FakeUnifiedReceiver wrapper makes a throwaway CA and leaf
 * certificate, and sets that CA as the client's trusted file through a static setter when it is
 * constructed. It clears that setting when destroyed, so the CA stays trusted only while it lives;
 * Start must come before Receiver() is used. RecordingClient and RecordingSendStream turn each
 * callback into a short event string, appended under a mutex. Test threads poll those strings with
 * Has or Count while the SDK's own threads keep adding to them.
 */
#pragma once

#include "../support/LoopbackAddress.h"

#include "FakeUnifiedReceiver.h"
#include "fixtures/TestPki.h"
#include "sdk/Reflexon2ClientAll.h"
#include "sdk/SendScreenStreamAll.h"
#include "unifiedprotocol/transport/CertificateProvider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Polls a condition until it holds or the time passes.
inline bool eventually(const std::function<bool()>& condition, int ms = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that turns true during the final sleep
    // still counts; with ms of zero or less, the condition is still evaluated once here.
    return condition();
}

// Receivers for these tests live in 127.0.14.x.
inline std::string sdkAddress(int host)
{
    return loopbackAddress(14, host, {3268, 389, 1234, 6542, 6545, 515, 8080});
}

// A unified-protocol receiver made of the library's receiver roles, with a
// throwaway certificate authority that the client trusts while it lives.
class FakeUnifiedReceiver
{
public:
    enum Mode { Accept, LoginCode, Refuse, Silent };

    // answerDelayMs: how long the receiver takes to answer the authentication.
    FakeUnifiedReceiver(std::string address, Mode mode, int answerDelayMs = 0)
    {
        m_ca = m_pki.createCa("Test Receiver CA");
        m_identity = m_pki.createLeaf(m_ca, "receiver");
        // The setter is static, so it applies to the whole process rather than to this receiver:
        // the last receiver constructed decides the trusted CA, and any destructor clears it.
        unifiedprotocol::CertificateProvider::setTrustedCaFile(m_ca.certPath);
        m_options.address = std::move(address);
        m_options.certPath = m_identity.certPath;
        m_options.keyPath = m_identity.keyPath;
        m_options.answerDelayMs = answerDelayMs;
        // Accept, LoginCode and Refuse map to their own authentication; any other mode falls
        // through to Silent.
        m_options.auth = mode == Accept ? fakeunified::Options::NullBox
            : mode == LoginCode         ? fakeunified::Options::PinBox
            : mode == Refuse            ? fakeunified::Options::NoCommonBox
                                        : fakeunified::Options::Silent;
    }
    ~FakeUnifiedReceiver()
    {
        Stop();
        unifiedprotocol::CertificateProvider::setTrustedCaFile("");
    }

    bool Start()
    {
        // Each Start builds a new receiver from the current options, so changes made through
        // Options() before Start take effect; a second Start destroys the previous receiver.
        m_receiver = std::make_unique<fakeunified::FakeUnifiedReceiver>(m_options);
        return m_receiver->Start();
    }
    void Stop()
    {
        if (m_receiver)
            m_receiver->Stop();
    }
    void CloseClient()
    {
        if (m_receiver)
            m_receiver->CloseControl();
    }
    // Returns 0 before Start, whereas Receiver() dereferences the receiver and so needs Start
    // first.
    int Connections() { return m_receiver ? m_receiver->Connections() : 0; }
    fakeunified::FakeUnifiedReceiver& Receiver() { return *m_receiver; }
    fakeunified::Options& Options() { return m_options; }

private:
    TestPki m_pki;
    TestPki::Identity m_ca;
    TestPki::Identity m_identity;
    fakeunified::Options m_options;
    std::unique_ptr<fakeunified::FakeUnifiedReceiver> m_receiver;
};

// A client facade that records every receiver event it is told of.
class RecordingClient : public Reflexon2::Reflexon2ClientAll
{
public:
    // Released here rather than in the base destructor: once this destructor finishes, virtual
    // callbacks no longer reach RecordingClient's overrides.
    ~RecordingClient() override { ReleaseClients(); }
    void OnConnectClose() override
    {
        // Recorded before onClose runs, so "close" is already present even when the callback
        // reconnects.
        Add("close");
        if (onClose)
            onClose();
    }
    void OnForwardMessage(int id, unsigned long size, const char* data, std::string&) override
    {
        // A null data pointer becomes an empty string; otherwise exactly size bytes are kept,
        // embedded zero bytes included.
        Add("forward " + std::to_string(id) + " " + std::string(data ? data : "", size));
    }
    bool OnRequestNewStream(int id, Reflexon2::StreamGenderTypeEnum gender, bool audio, bool video) override
    {
        // Audio and video flags are joined without a space: id 3, gender 1, audio true, video
        // false gives "newstream 3 1 10".
        Add("newstream " + std::to_string(id) + " " + std::to_string(gender) + " " + std::to_string(audio) +
            std::to_string(video));
        // The answer comes from grantStreams, which starts false, so streams are refused until a
        // test sets it.
        return grantStreams.load();
    }
    void OnModerationStateChanged(Reflexon2::ModerationState state, Reflexon2::ModeratorInformation who) override
    {
        Add("moderation " + std::to_string(state) + " " + who.moderatorName);
    }
    void OnModerationStateChanged(bool enabled) override { Add("moderation-mode " + std::to_string(enabled)); }
    void OnModerationThumbnail(int id, Reflexon2::VideoFrame frame) override
    {
        Add("thumbnail " + std::to_string(id) + " " + std::to_string(frame.GetWidth()) + "x" +
            std::to_string(frame.GetHeight()));
    }
    void OnThumbnailRegistered(bool on, unsigned a, unsigned b, unsigned c) override
    {
        Add("thumbnails " + std::to_string(on) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
            std::to_string(c));
    }
    void OnModerationStartResult(int code, int client) override
    {
        Add("moderation-start " + std::to_string(code) + " " + std::to_string(client));
    }

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
    }
    bool Has(const std::string& event, int ms = 3000)
    {
        // Polls Count, which takes the lock itself, so events added from another thread are seen.
        return eventually([&] { return Count(event) > 0; }, ms);
    }
    int Count(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Counts exact matches only; "close" does not match "closed".
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
    }

    std::atomic<bool> grantStreams{false};
    // Runs on the generation's thread after a lost connection was recorded.
    std::function<void()> onClose;

private:
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// A send-stream facade that agrees to every start and records its events.
class RecordingSendStream : public Reflexon2::SendScreenStreamAll
{
public:
    // Released in this destructor while the overrides still dispatch, for the same reason as in
    // RecordingClient.
    ~RecordingSendStream() override { ReleaseInnerStream(); }
    bool OnStart(Reflexon2::ScreenParamType*, Reflexon2::LayoutActionTypeEnum layout) override
    {
        Add("start " + std::to_string(layout));
        return true;
    }
    int OnStop() override
    {
        Add("stop");
        return 0;
    }
    bool OnRequestFullFrame() override
    {
        Add("fullframe");
        return true;
    }
    void OnVideoDisconnect() override { Add("video-lost"); }
    void OnDisconnect() override
    {
        Add("lost");
        // Runs after "lost" is recorded, so a callback that inspects the events already sees it.
        if (onDisconnect)
            onDisconnect();
    }

    std::function<void()> onDisconnect;

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
    }
    bool Has(const std::string& event, int ms = 3000)
    {
        return eventually(
            [&] {
                // The lock is taken on each poll, not held across the wait, so Add can still
                // append between checks.
                std::lock_guard<std::mutex> lock(m_lock);
                return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
            },
            ms);
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_events;
};
