#pragma once

// A scripted media renderer that speaks the wire bytes of UPnP: HTTP for the
// description, service descriptions, SOAP control and GENA subscriptions,
// NOTIFY events back to the subscriber, and SSDP answers and announcements.
// Every route can be replaced by raw bytes, and hostile modes answer with
// faults, empty errors, silence, chunked or close-delimited bodies and moved
// locations. Blocking sockets on threads of its own; for tests and by hand.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeRenderer
{
public:
    struct Request
    {
        std::string Method;
        std::string Target;
        std::string Version;
        std::map<std::string, std::string> Headers; // names lower-cased
        std::string Body;
        int Connection = 0; // serial number of the connection it came on
        std::string header(const std::string& lowerName) const;
    };

    // What a route answers: raw bytes, optionally closing afterwards or never answering.
    struct Reply
    {
        std::string Bytes;
        bool CloseAfter = false;
        bool Silent = false;
    };

    enum class BodyFraming { Length, Chunked, CloseDelimited };

    struct Options
    {
        std::string Address = "127.0.0.1"; // HTTP and SSDP bind here
        int Port = 0; // 0: any free port
        std::string Uuid = "uuid:5c9e1f3a-0000-4000-8000-00000000fa4e";
        std::string FriendlyName = "Scripted Renderer";
        BodyFraming Framing = BodyFraming::Length;
        int SoapFault = 0; // answer every action with this UPnP error code
        bool EmptyServerError = false; // answer every action with an empty 500
        bool SilentActions = false; // never answer an action
        int SubscriptionSeconds = 1800;
        bool MovedDescription = false; // the description lives at a second path
        // The ConnectionManager keeps several connections: it offers
        // PrepareForConnection and ConnectionComplete, answers
        // GetCurrentConnectionInfo for any ID (InstanceIDs equal to the ID)
        // and gives each PrepareForConnection the next new ID.
        bool Connections = false;
        std::string ConnectionIDs = "0"; // what GetCurrentConnectionIDs answers
        int NextConnectionID = 9;
        std::string ConnectionProtocolInfo = "http-get:*:video/mp4:*";
    };

    explicit FakeRenderer(Options options);
    ~FakeRenderer();
    FakeRenderer(const FakeRenderer&) = delete;
    FakeRenderer& operator=(const FakeRenderer&) = delete;

    // Binds and starts serving; false when the address cannot be bound.
    bool start();
    void stop();

    int port() const { return m_port; }
    std::string descriptionUrl() const;
    std::string descriptionPath() const;

    // Replaces what a path answers (any method).
    void setRoute(const std::string& target, const Reply& reply);
    void setOptions(const std::function<void(Options&)>& change);

    std::vector<Request> requests() const;
    size_t requestCount() const;
    bool waitForRequests(size_t count, int timeoutMs) const;

    // Sends one LastChange event to every subscriber of the service ("AVTransport" or "RenderingControl").
    bool sendLastChange(const std::string& service, const std::string& escapedLastChange);
    // Sends one evented variable to every subscriber of the service; false without subscribers.
    bool sendEvent(const std::string& service, const std::string& variable, const std::string& escapedValue);
    // While held, answers to that action wait (at most 20 s, or until stop).
    void holdAction(const std::string& action, bool hold);
    // Requests of that SOAP action whose body holds the text.
    size_t countActions(const std::string& action, const std::string& bodyText = std::string()) const;

    // SSDP inside a network namespace: answer searches for the renderer type
    // on port 1900 and announce or withdraw the renderer.
    bool startSsdp();
    void sendAlive(int maxAge = 1800);
    void sendByebye();

    static std::string escapeXml(const std::string& text);

private:
    struct Subscriber
    {
        std::string Service;
        std::string Sid;
        std::string CallbackHost;
        int CallbackPort = 0;
        std::string CallbackPath;
        int Seq = 0;
    };

    void acceptLoop();
    void serveConnection(int fd, int serial);
    Reply route(const Request& request);
    Reply soapReply(const Request& request, const std::string& service);
    std::string framed(int status, const std::string& reason, const std::string& contentType, const std::string& body,
                       bool& closeAfter) const;
    void ssdpLoop();
    std::string ssdpNotify(const std::string& nt, const std::string& usn, bool alive, int maxAge) const;
    void sendMulticast(const std::string& datagram);

    Options m_options;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<Request> m_requests;
    std::map<std::string, Reply> m_routes;
    std::vector<Subscriber> m_subscribers;
    std::vector<std::string> m_held;
    int m_nextSid = 1;
    int m_nextConnection = 1;
    int m_listenFd = -1;
    int m_ssdpFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::thread m_ssdpThread;
    std::vector<std::thread> m_connections;
    std::vector<int> m_openFds;
};
