/*
 * Plays a scripted UPnP MediaRenderer over HTTP on a TCP listener: it serves a device description,
 * a service description for each of three services, SOAP control answers and event subscriptions,
 * and can optionally answer SSDP searches and send SSDP announcements on UDP port 1900. start()
 * binds the listener and runs acceptLoop, which starts one thread per connection running
 * serveConnection; each parsed request is recorded in m_requests and then answered by route(),
 * which prefers a reply scripted with setRoute over a generated one. m_lock guards the options,
 * routes, recorded requests, subscribers, held actions and open descriptors, and m_changed wakes
 * waitForRequests and held SOAP answers. Tests may change the script at any time through
 * setOptions, setRoute and holdAction; stop() shuts every socket down before joining the threads.
 */
#include "FakeRenderer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <sstream>

namespace
{

// Limits both how large an unterminated request head may grow and how much of a Content-Length is
// honoured.
constexpr int kMaxRequestBytes = 1 << 20;
const char kGroup[] = "239.255.255.250";
// Used as the deviceType in the description and as the ST in every search answer, whichever search
// target was asked for.
const char kRendererType[] = "urn:schemas-upnp-org:device:MediaRenderer:1";

struct ServiceInfo
{
    const char* Name;
    const char* Type;
    const char* Id;
};

// Each entry yields one serviceList entry in the description and the routes /Name/scpd.xml,
// /Name/control and /Name/event that route() matches.
const ServiceInfo kServices[] = {
    {"AVTransport", "urn:schemas-upnp-org:service:AVTransport:1", "urn:upnp-org:serviceId:AVTransport"},
    {"RenderingControl", "urn:schemas-upnp-org:service:RenderingControl:1", "urn:upnp-org:serviceId:RenderingControl"},
    {"ConnectionManager", "urn:schemas-upnp-org:service:ConnectionManager:1",
     "urn:upnp-org:serviceId:ConnectionManager"},
};

// Each byte is cast to unsigned char before tolower, because passing a negative char value to
// tolower is undefined.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips spaces and tabs at the front, and also carriage returns at the back, since getline on
// CRLF-ended lines leaves the '\r'. For example " text/xml\r" becomes "text/xml", and a line
// holding only "\r" becomes empty.
std::string trim(const std::string& text)
{
    const size_t a = text.find_first_not_of(" \t");
    const size_t b = text.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

// Loops until every byte is out, because send may take only part of the buffer. MSG_NOSIGNAL turns
// a peer that has gone away into an error return rather than a SIGPIPE, and any error or zero-byte
// send makes it return false.
bool sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Builds a service description in which every action has an empty argument list. Any name other
// than AVTransport or RenderingControl gets the ConnectionManager actions, and
// PrepareForConnection and ConnectionComplete are listed only when connections is set.
std::string scpd(const std::string& service, bool connections)
{
    std::vector<std::string> actions;
    std::string variables;
    if (service == "AVTransport") {
        actions = {"SetAVTransportURI", "Play",        "Pause", "Stop", "Seek", "GetPositionInfo",
                   "GetTransportInfo",  "GetMediaInfo"};
        variables =
            "<stateVariable sendEvents=\"no\"><name>TransportState</name><dataType>string</dataType>"
            "<allowedValueList><allowedValue>STOPPED</allowedValue><allowedValue>PLAYING</allowedValue>"
            "<allowedValue>PAUSED_PLAYBACK</allowedValue></allowedValueList></stateVariable>"
            "<stateVariable sendEvents=\"yes\"><name>LastChange</name><dataType>string</dataType></stateVariable>";
    } else if (service == "RenderingControl") {
        actions = {"GetVolume", "SetVolume", "GetMute", "SetMute"};
        variables = "<stateVariable sendEvents=\"no\"><name>Volume</name><dataType>ui2</dataType>"
                    "<allowedValueRange><minimum>0</minimum><maximum>100</maximum><step>1</step></allowedValueRange>"
                    "</stateVariable><stateVariable sendEvents=\"yes\"><name>LastChange</name>"
                    "<dataType>string</dataType></stateVariable>";
    } else {
        actions = {"GetProtocolInfo", "GetCurrentConnectionIDs", "GetCurrentConnectionInfo"};
        if (connections) {
            actions.push_back("PrepareForConnection");
            actions.push_back("ConnectionComplete");
        }
        variables = "<stateVariable sendEvents=\"yes\"><name>SinkProtocolInfo</name><dataType>string</dataType>"
                    "</stateVariable><stateVariable sendEvents=\"yes\"><name>CurrentConnectionIDs</name>"
                    "<dataType>string</dataType></stateVariable>";
    }
    std::string xml = "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                      "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>";
    for (const std::string& action : actions)
        xml += "<action><name>" + action + "</name><argumentList/></action>";
    return xml + "</actionList><serviceStateTable>" + variables + "</serviceStateTable></scpd>\n";
}

// Returns the canned output arguments of a SOAP answer; an action not listed gets an empty string,
// so its response element has no children. soapReply replaces several of these when Connections is
// set.
std::string actionOutputs(const std::string& action)
{
    if (action == "GetPositionInfo")
        return "<Track>1</Track><TrackDuration>0:01:40</TrackDuration><RelTime>0:00:05</RelTime>"
               "<AbsTime>0:00:05</AbsTime><RelCount>2147483647</RelCount><AbsCount>2147483647</AbsCount>";
    if (action == "GetTransportInfo")
        return "<CurrentTransportState>PLAYING</CurrentTransportState><CurrentTransportStatus>OK"
               "</CurrentTransportStatus><CurrentSpeed>1</CurrentSpeed>";
    if (action == "GetVolume")
        return "<CurrentVolume>30</CurrentVolume>";
    if (action == "GetMute")
        return "<CurrentMute>0</CurrentMute>";
    if (action == "GetProtocolInfo")
        return "<Source></Source><Sink>http-get:*:video/mp4:*,http-get:*:audio/mpeg:*</Sink>";
    if (action == "GetCurrentConnectionIDs")
        return "<ConnectionIDs>0</ConnectionIDs>";
    return "";
}

} // namespace

// The name must be given in lower case, because serveConnection stores header names lowered; a
// header that is absent reads the same as one present but empty.
std::string FakeRenderer::Request::header(const std::string& lowerName) const
{
    auto it = Headers.find(lowerName);
    return it == Headers.end() ? std::string() : it->second;
}

FakeRenderer::FakeRenderer(Options options) : m_options(std::move(options))
{
}

// Stopping here joins every thread before the members they use are destroyed.
FakeRenderer::~FakeRenderer()
{
    stop();
}

// Replaces the four characters below with entities and copies everything else; its results go into
// element text.
std::string FakeRenderer::escapeXml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Read under the lock because setOptions may move the description while a test is running.
std::string FakeRenderer::descriptionPath() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_options.MovedDescription ? "/moved/description.xml" : "/description.xml";
}

// Uses m_port, the port actually bound, so a configured port of 0 advertises the port the kernel
// chose.
std::string FakeRenderer::descriptionUrl() const
{
    return "http://" + m_options.Address + ":" + std::to_string(m_port) + descriptionPath();
}

// The address must be an IPv4 literal that inet_pton accepts; on any failure the socket is closed
// and the listener stays unset. SO_REUSEADDR lets a new instance bind the same port straight after
// an earlier one closed. getsockname learns the bound port before the accept thread starts, so
// descriptionUrl is correct from the first request.
bool FakeRenderer::start()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_options.Port));
    if (inet_pton(AF_INET, m_options.Address.c_str(), &addr.sin_addr) != 1 ||
        ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 16) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    socklen_t length = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &length);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

// The exchange makes the call happen once; a second call, such as the destructor after an explicit
// stop, returns at once. Connection sockets are shut down first so their blocked receives return,
// held SOAP answers are woken and see m_stopping, and the listening and SSDP sockets are shut down
// to unblock accept and recvfrom. The accept thread is joined before the connection threads are
// taken, so none is added after the swap, and descriptors are closed only once no thread can still
// use them.
void FakeRenderer::stop()
{
    if (m_stopping.exchange(true))
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    if (m_listenFd >= 0)
        ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_ssdpFd >= 0)
        ::shutdown(m_ssdpFd, SHUT_RDWR);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    if (m_ssdpThread.joinable())
        m_ssdpThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connections.swap(m_connections);
    }
    for (std::thread& t : connections)
        t.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    if (m_ssdpFd >= 0)
        ::close(m_ssdpFd);
    m_listenFd = -1;
    m_ssdpFd = -1;
}

// A scripted reply is used for that exact target whatever the method, ahead of the description,
// SOAP and eventing; setting the same target again replaces the earlier reply.
void FakeRenderer::setRoute(const std::string& target, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_routes[target] = reply;
}

// The callback runs while m_lock is held, and std::mutex is not recursive, so it must not call
// members of this class that take the lock.
void FakeRenderer::setOptions(const std::function<void(Options&)>& change)
{
    std::lock_guard<std::mutex> lock(m_lock);
    change(m_options);
}

// Returns a copy, so the caller can inspect it while connections keep recording.
std::vector<FakeRenderer::Request> FakeRenderer::requests() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

size_t FakeRenderer::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests.size();
}

// Counts every request recorded since start, over all connections. It is woken after each recorded
// request and returns whether the count was reached before the timeout.
bool FakeRenderer::waitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
}

// An interrupted accept is retried; any other failure, including the one caused by stop() shutting
// down the listener, ends the loop. The descriptor is registered in m_openFds under the same lock
// as the thread is created, so stop() can always shut it down.
void FakeRenderer::acceptLoop()
{
    while (!m_stopping) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping || errno != EINTR)
                return;
            continue;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_openFds.push_back(fd);
        // Stored in the Connection field of every request from this connection, so requests that
        // shared a connection carry the same value.
        const int serial = m_nextConnection++;
        m_connections.emplace_back([this, fd, serial] { serveConnection(fd, serial); });
    }
}

// Serves one request per pass over a persistent connection; pending may already hold bytes of the
// next request. The loop ends when the peer closes, stop() is called, a reply is silent, a reply
// asks to close, or a send fails; the descriptor is then unregistered and closed here, not in
// stop().
void FakeRenderer::serveConnection(int fd, int serial)
{
    std::string pending;
    char chunk[8192];
    bool open = true;
    while (open && !m_stopping) {
        size_t end = pending.find("\r\n\r\n");
        while (end == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // A head with no blank line is dropped once it has grown past the limit, checked
            // before each new chunk is appended.
            if (n <= 0 || pending.size() > kMaxRequestBytes) {
                open = false;
                break;
            }
            pending.append(chunk, static_cast<size_t>(n));
            end = pending.find("\r\n\r\n");
        }
        if (!open)
            break;
        Request request;
        request.Connection = serial;
        // The request line is split on whitespace into method, target and version. Header lines
        // without a colon are skipped, names are stored lowered and trimmed, and a repeated name
        // keeps its last value.
        std::istringstream head(pending.substr(0, end));
        std::string line;
        std::getline(head, line);
        std::istringstream start(trim(line));
        start >> request.Method >> request.Target >> request.Version;
        while (std::getline(head, line)) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                request.Headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
        }
        size_t length = 0;
        const std::string lengthText = request.header("content-length");
        // Without Content-Length the body is empty, and whatever follows the head is parsed as the
        // next request.
        if (!lengthText.empty())
            length = std::min<size_t>(std::stoul(lengthText), kMaxRequestBytes);
        // Plus 4 drops the blank line that ends the head.
        pending.erase(0, end + 4);
        while (pending.size() < length) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            pending.append(chunk, static_cast<size_t>(n));
        }
        if (!open)
            break;
        request.Body = pending.substr(0, length);
        pending.erase(0, length);
        {
            // Recorded before routing, so a request counts even when its answer is held, silent or
            // a 404, and waitForRequests can see it before any reply is sent.
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(request);
        }
        m_changed.notify_all();
        const Reply reply = route(request);
        if (reply.Silent) {
            // Holds the connection open without a word until the peer or stop() ends it.
            while (!m_stopping && ::recv(fd, chunk, sizeof chunk, 0) > 0) { }
            break;
        }
        // CloseAfter comes from close-delimited framing or a scripted reply; ending the connection
        // is what marks the end of such a body for the peer.
        if (!sendAll(fd, reply.Bytes) || reply.CloseAfter)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Removed under the lock before the descriptor is closed, so stop() never shuts down a
        // number that another socket has since reused.
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    }
    ::close(fd);
}

// Builds the status line, a fixed SERVER header, an optional content type and the body, framed as
// m_options.Framing says at the moment of the call. closeAfter is only ever set to true, and only
// for close-delimited framing; otherwise it is left as the caller had it.
std::string FakeRenderer::framed(int status, const std::string& reason, const std::string& contentType,
                                 const std::string& body, bool& closeAfter) const
{
    BodyFraming framing = BodyFraming::Length;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        framing = m_options.Framing;
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    head += "SERVER: Linux/6 UPnP/1.0 ScriptedRenderer/1.0\r\n";
    if (!contentType.empty())
        head += "CONTENT-TYPE: " + contentType + "\r\n";
    switch (framing) {
    case BodyFraming::Length:
        return head + "CONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // Splits the body into two chunks at the middle, with sizes in hex and an extension on the
    // first. A 10-byte body gives "5;note=first", then five bytes, then "5" and the last five
    // bytes, then the zero-size chunk that ends it.
    case BodyFraming::Chunked: {
        const size_t half = body.size() / 2;
        std::ostringstream out;
        out << head << "TRANSFER-ENCODING: chunked\r\n\r\n";
        out << std::hex << half << ";note=first\r\n" << body.substr(0, half) << "\r\n";
        out << std::hex << (body.size() - half) << "\r\n" << body.substr(half) << "\r\n0\r\n\r\n";
        return out.str();
    }
    case BodyFraming::CloseDelimited:
        closeAfter = true;
        // The head begins with the 8 characters "HTTP/1.1", which are swapped for "HTTP/1.0";
        // there is no length header, and the blank line ends the head, so the body runs until the
        // connection closes.
        return "HTTP/1.0" + head.substr(8) + "\r\n" + body;
    }
    // Reached only for a framing value outside the three handled above.
    return head;
}

// A reply scripted for the exact target is returned before anything else. Otherwise the options
// are copied under the lock and the reply is generated from that copy, so a concurrent setOptions
// cannot change it halfway. After MovedDescription is set, the old description path falls through
// to a 404.
FakeRenderer::Reply FakeRenderer::route(const Request& request)
{
    Options options;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_routes.find(request.Target);
        if (it != m_routes.end())
            return it->second;
        options = m_options;
    }
    Reply reply;
    const std::string description = options.MovedDescription ? "/moved/description.xml" : "/description.xml";
    if (request.Method == "GET" && request.Target == description) {
        std::string xml = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                          "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
                          "<deviceType>" +
            std::string(kRendererType) +
            "</deviceType>"
            "<friendlyName>" +
            escapeXml(options.FriendlyName) +
            "</friendlyName>"
            "<manufacturer>Scripted</manufacturer><modelName>Renderer</modelName>"
            "<UDN>" +
            options.Uuid + "</UDN><serviceList>";
        // Each service's URLs are relative paths built from its name, matching the routes checked
        // in the loop below.
        for (const ServiceInfo& s : kServices) {
            xml += std::string("<service><serviceType>") + s.Type + "</serviceType><serviceId>" + s.Id +
                "</serviceId><SCPDURL>/" + s.Name + "/scpd.xml</SCPDURL><controlURL>/" + s.Name +
                "/control</controlURL><eventSubURL>/" + s.Name + "/event</eventSubURL></service>";
        }
        xml += "</serviceList></device></root>\n";
        reply.Bytes = framed(200, "OK", "text/xml; charset=\"utf-8\"", xml, reply.CloseAfter);
        return reply;
    }
    for (const ServiceInfo& s : kServices) {
        const std::string base = std::string("/") + s.Name;
        if (request.Target == base + "/scpd.xml") {
            reply.Bytes = framed(200, "OK", "text/xml", scpd(s.Name, options.Connections), reply.CloseAfter);
            return reply;
        }
        // Control answers only POST; any other method on a control URL falls through to the 404.
        if (request.Target == base + "/control" && request.Method == "POST")
            return soapReply(request, s.Name);
        // The whole eventing branch runs under the lock, because it reads and changes
        // m_subscribers and m_nextSid.
        if (request.Target == base + "/event") {
            std::lock_guard<std::mutex> lock(m_lock);
            if (request.Method == "SUBSCRIBE") {
                std::string sid = request.header("sid");
                // A SUBSCRIBE carrying no SID creates a subscriber; one that carries a SID is
                // treated as a renewal and only has that SID echoed back, without it being looked
                // up.
                if (sid.empty()) {
                    Subscriber subscriber;
                    subscriber.Service = s.Name;
                    subscriber.Sid = "uuid:sub-" + std::to_string(m_nextSid++);
                    std::string callback = request.header("callback");
                    callback.erase(std::remove(callback.begin(), callback.end(), '<'), callback.end());
                    callback.erase(std::remove(callback.begin(), callback.end(), '>'), callback.end());
                    const size_t hostStart = callback.find("://");
                    if (hostStart != std::string::npos) {
                        const std::string rest = callback.substr(hostStart + 3);
                        const size_t slash = rest.find('/');
                        const std::string hostPort = rest.substr(0, slash);
                        subscriber.CallbackPath = slash == std::string::npos ? "/" : rest.substr(slash);
                        const size_t colon = hostPort.find(':');
                        subscriber.CallbackHost = hostPort.substr(0, colon);
                        subscriber.CallbackPort =
                            colon == std::string::npos ? 80 : std::stoi(hostPort.substr(colon + 1));
                    }
                    m_subscribers.push_back(subscriber);
                    sid = subscriber.Sid;
                }
                // New subscriptions and renewals both get the timeout configured at the moment of
                // the request.
                reply.Bytes = "HTTP/1.1 200 OK\r\nSID: " + sid + "\r\nTIMEOUT: Second-" +
                    std::to_string(options.SubscriptionSeconds) + "\r\nCONTENT-LENGTH: 0\r\n\r\n";
                return reply;
            }
            if (request.Method == "UNSUBSCRIBE") {
                const std::string sid = request.header("sid");
                // Every subscriber with that SID is removed, and an unknown SID is still answered
                // 200.
                m_subscribers.erase(std::remove_if(m_subscribers.begin(), m_subscribers.end(),
                                                   [&](const Subscriber& x) { return x.Sid == sid; }),
                                    m_subscribers.end());
                reply.Bytes = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n\r\n";
                return reply;
            }
        }
    }
    // Anything unmatched, including methods other than SUBSCRIBE and UNSUBSCRIBE on an event URL.
    reply.Bytes = "HTTP/1.1 404 Not Found\r\nCONTENT-LENGTH: 0\r\n\r\n";
    return reply;
}

// The checks run in this order: SilentActions and EmptyServerError are decided from the options
// before any hold, then the answer waits while its action is held, then SoapFault and the normal
// answer use the options read after the wait.
FakeRenderer::Reply FakeRenderer::soapReply(const Request& request, const std::string& service)
{
    Reply reply;
    Options options;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        options = m_options;
    }
    if (options.SilentActions) {
        reply.Silent = true;
        return reply;
    }
    if (options.EmptyServerError) {
        reply.Bytes = "HTTP/1.1 500 Internal Server Error\r\nCONTENT-LENGTH: 0\r\n\r\n";
        return reply;
    }
    // The quotes are dropped and the value is split at '#':
    // "urn:schemas-upnp-org:service:AVTransport:1#Play" gives the type
    // urn:schemas-upnp-org:service:AVTransport:1 and the action Play. Without '#', the whole value
    // is the action and the type is empty.
    std::string action = request.header("soapaction");
    action.erase(std::remove(action.begin(), action.end(), '"'), action.end());
    const size_t hash = action.find('#');
    const std::string type = hash == std::string::npos ? "" : action.substr(0, hash);
    action = hash == std::string::npos ? action : action.substr(hash + 1);
    const std::string envelope =
        "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
    {
        // A held answer follows the script as it stands when released.
        std::unique_lock<std::mutex> lock(m_lock);
        // The wait lasts at most 20 seconds while the action is in m_held; holdAction releasing
        // it, or stop(), ends it earlier, and after the limit the answer goes out anyway.
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return m_stopping || std::find(m_held.begin(), m_held.end(), action) == m_held.end();
        });
        options = m_options;
    }
    // Any nonzero value becomes the errorCode of a UPnP fault returned with status 500, whatever
    // the action.
    if (options.SoapFault != 0) {
        const std::string body = envelope +
            "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
            "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
            std::to_string(options.SoapFault) +
            "</errorCode><errorDescription>Refused</errorDescription></UPnPError></detail>"
            "</s:Fault></s:Body></s:Envelope>\n";
        reply.Bytes = framed(500, "Internal Server Error", "text/xml; charset=\"utf-8\"", body, reply.CloseAfter);
        return reply;
    }
    (void)service;
    std::string outputs = actionOutputs(action);
    // With connections on, these actions get answers that match the extended service description,
    // replacing or adding to the canned outputs.
    if (options.Connections) {
        if (action == "GetCurrentConnectionIDs") {
            outputs = "<ConnectionIDs>" + escapeXml(options.ConnectionIDs) + "</ConnectionIDs>";
        } else if (action == "GetCurrentConnectionInfo") {
            // 14 is the length of "<ConnectionID>". A body holding
            // "<ConnectionID>7</ConnectionID>" gives 7, while a missing, empty or non-digit value
            // such as -1 falls back to 0.
            const size_t open = request.Body.find("<ConnectionID>");
            const size_t close = request.Body.find("</ConnectionID>");
            std::string id = open == std::string::npos || close == std::string::npos || close < open + 14
                ? "0"
                : request.Body.substr(open + 14, close - open - 14);
            if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
                id = "0";
            outputs = "<RcsID>" + id + "</RcsID><AVTransportID>" + id + "</AVTransportID><ProtocolInfo>" +
                escapeXml(options.ConnectionProtocolInfo) +
                "</ProtocolInfo><PeerConnectionManager>/"
                "</PeerConnectionManager><PeerConnectionID>-1</PeerConnectionID><Direction>Input</Direction>"
                "<Status>OK</Status>";
        } else if (action == "GetDeviceCapabilities") {
            outputs = "<PlayMedia>NETWORK</PlayMedia><RecMedia>NOT_IMPLEMENTED</RecMedia>"
                      "<RecQualityModes>NOT_IMPLEMENTED</RecQualityModes>";
        } else if (action == "GetMediaInfo") {
            outputs = "<NrTracks>0</NrTracks><MediaDuration>0:00:00</MediaDuration><CurrentURI></CurrentURI>"
                      "<CurrentURIMetaData></CurrentURIMetaData><NextURI></NextURI><NextURIMetaData></NextURIMetaData>"
                      "<PlayMedium>NETWORK</PlayMedium><RecordMedium>NOT_IMPLEMENTED</RecordMedium>"
                      "<WriteStatus>NOT_IMPLEMENTED</WriteStatus>";
        } else if (action == "GetPositionInfo") {
            outputs = "<Track>1</Track><TrackDuration>0:01:40</TrackDuration><TrackMetaData></TrackMetaData>"
                      "<TrackURI></TrackURI><RelTime>0:00:05</RelTime><AbsTime>0:00:05</AbsTime>"
                      "<RelCount>2147483647</RelCount><AbsCount>2147483647</AbsCount>";
        } else if (action == "GetTransportSettings") {
            outputs = "<PlayMode>NORMAL</PlayMode><RecQualityMode>NOT_IMPLEMENTED</RecQualityMode>";
        } else if (action == "PrepareForConnection") {
            std::string id;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // The counter is incremented in m_options itself, under the lock, so successive
                // PrepareForConnection calls get rising IDs that later option snapshots keep.
                id = std::to_string(m_options.NextConnectionID++);
            }
            outputs = "<ConnectionID>" + id + "</ConnectionID><AVTransportID>" + id + "</AVTransportID><RcsID>" + id +
                "</RcsID>";
        }
    }
    // The response element is named after the action and takes its namespace from the type in
    // SOAPACTION, so an unknown action is answered in the same form with no output arguments.
    const std::string body = envelope + "<u:" + action + "Response xmlns:u=\"" + type + "\">" + outputs +
        "</u:" + action + "Response></s:Body></s:Envelope>\n";
    reply.Bytes = framed(200, "OK", "text/xml; charset=\"utf-8\"", body, reply.CloseAfter);
    return reply;
}

// Removing before adding keeps at most one entry per action. The notify makes any answer already
// waiting re-check, so releasing a hold lets it go at once.
void FakeRenderer::holdAction(const std::string& action, bool hold)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_held.erase(std::remove(m_held.begin(), m_held.end(), action), m_held.end());
        if (hold)
            m_held.push_back(action);
    }
    m_changed.notify_all();
}

// Counts recorded requests whose SOAPACTION names the action exactly after '#', optionally only
// those whose body contains bodyText. For example, "Play" does not count a "#PlayMode" request:
// the search finds it, but the extracted name PlayMode differs.
size_t FakeRenderer::countActions(const std::string& action, const std::string& bodyText) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const Request& r : m_requests) {
        const std::string soapAction = r.header("soapaction");
        if (soapAction.find("#" + action + "\"") == std::string::npos &&
            soapAction.find("#" + action) == std::string::npos)
            continue;
        const size_t hash = soapAction.find('#');
        std::string name = soapAction.substr(hash + 1);
        name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
        if (name == action && (bodyText.empty() || r.Body.find(bodyText) != std::string::npos))
            ++n;
    }
    return n;
}

// The value must already be XML-escaped; it is placed into the event body as it is.
bool FakeRenderer::sendLastChange(const std::string& service, const std::string& escapedLastChange)
{
    return sendEvent(service, "LastChange", escapedLastChange);
}

// Subscribers of the service are copied and their Seq advanced under the lock, then each is
// notified over a new TCP connection outside it. The copy is taken before the increment, so a
// subscriber's first event carries its initial Seq and each later event the next number, even
// after a failed delivery. The result is true only if there was at least one subscriber and every
// one answered with a status line beginning "HTTP/1.1 200" within 5 seconds.
bool FakeRenderer::sendEvent(const std::string& service, const std::string& variable, const std::string& escapedValue)
{
    std::vector<Subscriber> targets;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Subscriber& s : m_subscribers) {
            if (s.Service == service) {
                targets.push_back(s);
                ++s.Seq;
            }
        }
    }
    bool all = !targets.empty();
    for (const Subscriber& s : targets) {
        const std::string body = "<?xml version=\"1.0\"?>\n<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
                                 "<e:property><" +
            variable + ">" + escapedValue + "</" + variable + "></e:property></e:propertyset>\n";
        const std::string message = "NOTIFY " + s.CallbackPath + " HTTP/1.1\r\nHOST: " + s.CallbackHost + ":" +
            std::to_string(s.CallbackPort) +
            "\r\nCONTENT-TYPE: text/xml\r\nNT: upnp:event\r\n"
            "NTS: upnp:propchange\r\nSID: " +
            s.Sid + "\r\nSEQ: " + std::to_string(s.Seq) + "\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(s.CallbackPort));
        bool ok = inet_pton(AF_INET, s.CallbackHost.c_str(), &to.sin_addr) == 1 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && sendAll(fd, message);
        if (ok) {
            char answer[512];
            pollfd p{fd, POLLIN, 0};
            ok = ::poll(&p, 1, 5000) == 1 && ::recv(fd, answer, sizeof answer, 0) > 0 &&
                std::strncmp(answer, "HTTP/1.1 200", 12) == 0;
        }
        ::close(fd);
        all = all && ok;
    }
    return all;
}

// Binds UDP 1900 on all addresses with SO_REUSEADDR and SO_REUSEPORT, so it can share the port
// with other SSDP listeners on the host. It joins the multicast group on the interface of the
// configured address and sends multicast from that interface. Failure of the bind, the join or the
// interface choice closes the socket and returns false; the TTL of 4 is set without checking.
bool FakeRenderer::startSsdp()
{
    m_ssdpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_ssdpFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(m_ssdpFd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1900);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq membership{};
    inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
    inet_pton(AF_INET, m_options.Address.c_str(), &membership.imr_interface);
    in_addr outgoing = membership.imr_interface;
    unsigned char ttl = 4;
    if (::bind(m_ssdpFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::setsockopt(m_ssdpFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0 ||
        ::setsockopt(m_ssdpFd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
        ::close(m_ssdpFd);
        m_ssdpFd = -1;
        return false;
    }
    ::setsockopt(m_ssdpFd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    m_ssdpThread = std::thread([this] { ssdpLoop(); });
    return true;
}

// Answers only M-SEARCH datagrams whose ST is the renderer type, ssdp:all or upnp:rootdevice, each
// by a unicast reply to the sender. The reply always names the renderer type as its ST, whichever
// of the three was asked for.
void FakeRenderer::ssdpLoop()
{
    char buffer[4096];
    while (!m_stopping) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(m_ssdpFd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0) {
            if (m_stopping)
                return;
            continue;
        }
        const std::string datagram(buffer, static_cast<size_t>(n));
        if (datagram.compare(0, 8, "M-SEARCH") != 0)
            continue;
        const std::string lowered = lower(datagram);
        // The ST header is found in a lowered copy, so its name may be in any case, but its value
        // is taken from the original datagram; 5 is the length of "\r\nst:".
        const size_t st = lowered.find("\r\nst:");
        if (st == std::string::npos)
            continue;
        const std::string target = trim(datagram.substr(st + 5, datagram.find("\r\n", st + 5) - st - 5));
        if (target != kRendererType && target != "ssdp:all" && target != "upnp:rootdevice")
            continue;
        const std::string answer =
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + descriptionUrl() +
            "\r\nSERVER: Linux/6 UPnP/1.0 ScriptedRenderer/1.0\r\nST: " + std::string(kRendererType) +
            "\r\nUSN: " + m_options.Uuid + "::" + kRendererType + "\r\n\r\n";
        ::sendto(m_ssdpFd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

// An alive message carries the cache lifetime and the description location; a byebye carries only
// NT, NTS and USN.
std::string FakeRenderer::ssdpNotify(const std::string& nt, const std::string& usn, bool alive, int maxAge) const
{
    std::string text = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n";
    if (alive)
        text += "CACHE-CONTROL: max-age=" + std::to_string(maxAge) + "\r\nLOCATION: " + descriptionUrl() + "\r\n";
    text +=
        "NT: " + nt + "\r\nNTS: " + std::string(alive ? "ssdp:alive" : "ssdp:byebye") + "\r\nUSN: " + usn + "\r\n\r\n";
    return text;
}

// Does nothing unless startSsdp succeeded, so announcements are quietly dropped while SSDP is off.
void FakeRenderer::sendMulticast(const std::string& datagram)
{
    if (m_ssdpFd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);
    inet_pton(AF_INET, kGroup, &to.sin_addr);
    ::sendto(m_ssdpFd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Announces the root device, the bare UUID and the renderer type, each with a USN derived from the
// UUID.
void FakeRenderer::sendAlive(int maxAge)
{
    sendMulticast(ssdpNotify("upnp:rootdevice", m_options.Uuid + "::upnp:rootdevice", true, maxAge));
    sendMulticast(ssdpNotify(m_options.Uuid, m_options.Uuid, true, maxAge));
    sendMulticast(ssdpNotify(kRendererType, m_options.Uuid + "::" + kRendererType, true, maxAge));
}

// Withdraws the root-device and renderer-type announcements, with max-age 0, which ssdpNotify does
// not use for byebye.
void FakeRenderer::sendByebye()
{
    sendMulticast(ssdpNotify("upnp:rootdevice", m_options.Uuid + "::upnp:rootdevice", false, 0));
    sendMulticast(ssdpNotify(kRendererType, m_options.Uuid + "::" + kRendererType, false, 0));
}
