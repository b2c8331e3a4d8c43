// Renderer bytes into the DLNA control point, through the functions the
// control layer itself runs. The first byte picks what the rest is:
//   0  an event notification body, given to the AVTransport,
//      RenderingControl and ConnectionManager event sinks in turn (LastChange
//      values, their DIDL-Lite track metadata, connection-ID lists);
//   1  a LastChange / CurrentConnectionIDs value as the sinks hand it on;
//   2  "Service#Action", a line feed, then the renderer's HTTP answer to that
//      SOAP action (an unknown name picks a row by its length). The renderer
//      record has its services' control URLs and state variables and a
//      control point's HTTP client (a chain that never runs), so an action
//      the layer sends through an RCP_* call is sent by that call and the
//      answer reaches the layer's own result handler; a sequence (the state
//      fetch of GetCurrentConnectionInfo, PrepareForConnection's set-up)
//      reads the answers that follow, pipelined. Other actions are sent
//      through DMRCP_InvokeAction;
//   3  protocol information: the renderer's sink list (comma-separated), a
//      line feed, then the offered entry, matched as a connection does;
//   4-7 (the bits above clear) discovery: a real control point of the layer
//      finds a renderer. The rest is parts separated by "\n%%\n": a part
//      whose first line is "ssdp" is a datagram sent from 127.0.0.1 to the
//      control point's SSDP socket; any other part is HTTP answers to the
//      oldest requests waiting for the last announced location's host and
//      port (description, service descriptions, SOAP actions, subscriptions).
//      Bit 0 makes the layer ask the ConnectionManager first. The chain runs
//      on the fuzzing thread, one pass per datagram, with its clock stopped;
//      the process moves into a network namespace of its own with only
//      loopback up (the mode does nothing when it cannot), so the control
//      point's searches and connections reach nothing outside.
// Fails on any sanitizer report.
#include "dlna/cds/DLNAProtocolInfo.h"
#include "dlna/control/DMRCP_ControlPoint.h"
#include "dlna/control/DMRCP_Invoke.h"
#include "dlna/control/DMRCP_Soap.h"
#include "dlna/control/RCPLayer.h"
#include "dlna/upnp/DMRCP_Events.h"
#include "dlna/upnp/ILibChain.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibSSDPClient.h"
#include "dlna/upnp/ILibWebClient.h"

#include "support/RendererRecord.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

std::vector<char> terminated(const uint8_t* data, size_t size)
{
    std::vector<char> copy(data, data + size);
    copy.push_back(0);
    return copy;
}

void events(const uint8_t* data, size_t size)
{
    RendererRecord record;
    auto avt = terminated(data, size);
    DMRCP_AVTransport_EventSink(avt.data(), static_cast<int>(size), &record.avt);
    auto rcs = terminated(data, size);
    DMRCP_RenderingControl_EventSink(rcs.data(), static_cast<int>(size), &record.rcs);
    auto cm = terminated(data, size);
    DMRCP_ConnectionManager_EventSink(cm.data(), static_cast<int>(size), &record.cm);
}

void values(const uint8_t* data, size_t size)
{
    RendererRecord record;
    auto avt = terminated(data, size);
    DMRCP_EventCallback_AVTransport_LastChange(&record.avt, avt.data());
    auto rcs = terminated(data, size);
    DMRCP_EventCallback_RenderingControl_LastChange(&record.rcs, rcs.data());
    auto cm = terminated(data, size);
    DMRCP_EventCallback_ConnectionManager_CurrentConnectionIDs(&record.cm, cm.data());
}

// Answers into the control point's HTTP client as a connection would hand
// them over. A session is reached through a request of the harness's own to
// the same host and port; such a request that comes to the head of the queue
// is answered at once with an empty reply, so the product's requests get the
// input's answers in the order they were queued.
class Feeder
{
public:
    explicit Feeder(ILibWebClient* client) : m_client(client) { }

    ILibWebClient_StateObject* session(const sockaddr_in& to)
    {
        static char get[] = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
        auto* probe = new Probe{this, nullptr};
        m_probes.insert(probe);
        probe->token = ILibWebClient_PipelineRequestEx(
            m_client, &to, get, sizeof get - 1, ILibAsyncSocket_MemoryOwnership_STATIC, nullptr, 0,
            ILibAsyncSocket_MemoryOwnership_STATIC, &Feeder::probeSink, probe, nullptr);
        return ILibWebClient_GetStateObjectFromRequestToken(probe->token);
    }

    void feed(ILibWebClient_StateObject* session, const char* data, size_t size)
    {
        std::string pending(data, size);
        for (int rounds = 0; rounds < 512 && !pending.empty(); ++rounds) {
            ILibWebClient_RequestToken* front = ILibWebClient_GetRequestToken_FromStateObject(session);
            if (front == nullptr)
                return; // nobody waits: the rest is never read
            if (isProbe(front)) {
                static char empty[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                // An answer left unfinished by a request that was dropped
                // may still hold the parser: the probe then reads its rest.
                if (offer(session, empty, sizeof empty - 1) == 0)
                    return;
                continue;
            }
            const int consumed = offer(session, &pending[0], pending.size());
            if (consumed == 0)
                return; // an answer cut short stays unfinished
            pending.erase(0, static_cast<size_t>(consumed));
        }
    }

private:
    struct Probe
    {
        Feeder* feeder;
        ILibWebClient_RequestToken* token;
    };

    static void probeSink(ILibWebClient_StateObject*, int, ILibHTTPPacket*, char*, int* begin, int end, int done,
                          void* user1, void*, int*)
    {
        if (begin)
            *begin = end;
        if (!done)
            return;
        auto* probe = static_cast<Probe*>(user1);
        probe->feeder->m_probes.erase(probe);
        delete probe;
    }

    bool isProbe(ILibWebClient_RequestToken* token) const
    {
        for (const Probe* p : m_probes)
            if (p->token == token)
                return true;
        return false;
    }

    static int offer(ILibWebClient_StateObject* session, char* data, size_t size)
    {
        int consumed = 0;
        void* user = session;
        int pause = 0;
        ILibWebClient_OnData(nullptr, data, &consumed, static_cast<int>(size), nullptr, &user, &pause);
        if (consumed < 0 || consumed > static_cast<int>(size))
            std::abort();
        return consumed;
    }

    ILibWebClient* m_client;
    std::set<Probe*> m_probes;
};

sockaddr_in ipv4(uint32_t address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return to;
}

// The renderer of RendererRecord as discovery leaves it: control URLs on one
// host and port, the state variables the layer reads, and a control point
// record holding the HTTP client and the announced device.
struct ControlRig
{
    explicit ControlRig(ILibWebClient* client)
    {
        cp.HttpClient = client;
        cp.AddedDevices.push_back(&record.device);
        record.device.ControlPoint = &cp;
        record.device.ReferenceCount = 1;
        record.device.Announced = 1;
        record.avt.ControlURL = text("http://10.0.0.2:49152/AVTransport/control");
        record.rcs.ControlURL = text("http://10.0.0.2:49152/RenderingControl/control");
        record.cm.ControlURL = text("http://10.0.0.2:49152/ConnectionManager/control");
        variable(record.avt, "A_ARG_TYPE_SeekMode", {"ABS_COUNT", "REL_TIME"});
        variable(record.avt, "TransportStatus", {"ERROR_OCCURRED", "OK"});
        variable(record.rcs, "A_ARG_TYPE_Channel", {"Master"});
        variable(record.rcs, "Mute", {});
        variable(record.rcs, "Volume", {}, "0", "100");
        AVRenderer& r = record.renderer;
        r.TransportStatusValues = {"OK", "ERROR_OCCURRED"};
        r.PlaybackStorageMedium = {"NETWORK", "NONE"};
        r.RecordStorageMedium = {"NOT_IMPLEMENTED"};
        r.MinVolume = 0;
        r.MaxVolume = 100;
        r.ConnectionAdded = [](AVRenderer*, AVRendererConnection*, int, void* tag) { ++*static_cast<int*>(tag); };
        g_dmrcp_cp = &cp;
    }
    ~ControlRig()
    {
        g_dmrcp_cp = nullptr;
        for (DMRCP_Service* s : {&record.avt, &record.rcs, &record.cm})
            s->Variables = nullptr;
    }

    char* text(const char* value)
    {
        texts.emplace_back(value);
        return &texts.back()[0];
    }

    void variable(DMRCP_Service& service, const char* name, std::vector<const char*> allowed,
                  const char* minimum = nullptr, const char* maximum = nullptr)
    {
        variables.emplace_back(new DMRCP_StateVariable{});
        DMRCP_StateVariable* v = variables.back().get();
        v->Service = &service;
        v->Name = text(name);
        lists.emplace_back();
        for (const char* a : allowed)
            lists.back().push_back(text(a));
        v->AllowedValues = lists.back().data();
        v->AllowedValueCount = static_cast<int>(allowed.size());
        v->Minimum = minimum ? text(minimum) : nullptr;
        v->Maximum = maximum ? text(maximum) : nullptr;
        v->Next = service.Variables;
        service.Variables = v;
    }

    DMRCP_ControlPoint cp;
    RendererRecord record;
    std::deque<std::string> texts;
    std::deque<std::vector<char*>> lists;
    std::vector<std::unique_ptr<DMRCP_StateVariable>> variables;
};

// The RCP_* call that sends the action, started on the rig's renderer; false
// when the layer sends it only from within discovery.
bool sendThroughLayer(ControlRig& rig, const DMRCP_ActionInfo& action, int& answered)
{
    AVRendererConnection* c = &rig.record.renderer.Connection;
    const std::string name = action.name;
    auto done = [&answered](int) { ++answered; };
    if (name == "SetAVTransportURI")
        RCP_SetUri(c, "http://10.0.0.1:8080/a.mp4", "", done);
    else if (name == "Play")
        RCP_Play(c, done);
    else if (name == "Pause")
        RCP_Pause(c, done);
    else if (name == "Stop")
        RCP_Stop(c, done);
    else if (name == "Next")
        RCP_Next(c, done);
    else if (name == "Previous")
        RCP_Prev(c, done);
    else if (name == "Seek")
        RCP_Seek(c, 3725, done);
    else if (name == "SetPlayMode")
        RCP_SetPlayMode(c, 1u << 4, done);
    else if (name == "SetVolume")
        RCP_SetVolume(c, "Master", 40, done);
    else if (name == "SetMute")
        RCP_SetMute(c, "Master", 1, done);
    else if (name == "GetPositionInfo")
        RCP_GetPosition(c, [&answered](int, int, int) { ++answered; });
    else if (name == "GetMediaInfo")
        RCP_GetMediaInfo(c, [&answered](int, int, int, const std::string&, const std::string&) { ++answered; });
    else if (name == "GetTransportInfo")
        RCP_GetTransportInfo(
            c, [&answered](int, const std::string&, const std::string&, const std::string&) { ++answered; });
    else if (name == "GetDeviceCapabilities")
        RCP_GetDeviceCap(c,
                         [&answered](int, const std::string&, const std::string&, const std::string&) { ++answered; });
    else if (name == "GetVolume")
        RCP_GetVolume(c, [&answered](int, uint16_t) { ++answered; });
    else if (name == "GetMute")
        RCP_GetMute(c, [&answered](int, uint16_t) { ++answered; });
    else if (name == "GetCurrentConnectionInfo")
        RCP_ReAcquireConnectionState(c, done);
    else if (name == "PrepareForConnection")
        RCP_CreateConnection(&rig.record.renderer, "http-get:*:video/mp4:*", &answered);
    else if (name == "ConnectionComplete")
        RCP_CloseConnection(c);
    else
        return false;
    return true;
}

void soapAnswer(const uint8_t* input, size_t inputSize)
{
    const std::string text(reinterpret_cast<const char*>(input), inputSize);
    const size_t lineEnd = std::min(text.find('\n'), text.size());
    const std::string name = text.substr(0, lineEnd);
    const size_t hash = name.find('#');
    const auto& table = DMRCP_ActionTable();
    const DMRCP_ActionInfo* found = hash == std::string::npos
        ? nullptr
        : DMRCP_FindAction(name.substr(0, hash).c_str(), name.substr(hash + 1).c_str());
    const DMRCP_ActionInfo& action = found ? *found : table[name.size() % table.size()];
    const size_t skip = std::min(lineEnd + 1, inputSize);

    ILibChain* chain = ILibCreateChain();
    ILibWebClient* client = ILibCreateWebClient(1, chain);
    Feeder feeder(client);
    // Taken before the action is sent, so every answer goes to the product.
    ILibWebClient_StateObject* session = feeder.session(ipv4(0x0a000002, 49152));
    int answered = 0;
    {
        ControlRig rig(client);
        if (!sendThroughLayer(rig, action, answered)) {
            std::vector<DMRCP_Value> inputs;
            for (const DMRCP_Argument& a : action.inputs)
                inputs.push_back(a.type == DMRCP_STRING ? DMRCP_Value::Text("x") : DMRCP_Value::Number(1));
            DMRCP_InvokeTarget target;
            target.client = client;
            target.serviceType = std::string("urn:schemas-upnp-org:service:") + action.service + ":1";
            target.controlURL = "http://10.0.0.2:49152/control";
            target.isAnnounced = [] { return true; };
            DMRCP_InvokeAction(target, action, inputs, [&](int error, const std::vector<DMRCP_Value>& outputs) {
                ++answered;
                if (error == 0 && outputs.size() != action.outputs.size())
                    std::abort();
                for (const DMRCP_Value& v : outputs) {
                    volatile size_t n = v.text.size() + static_cast<size_t>(v.number);
                    (void)n;
                }
            });
        }
        feeder.feed(session, text.data() + skip, inputSize - skip);
        // What is still waiting ends with the chain, unanswered; the device
        // stays, as it is the rig's.
        rig.cp.AddedDevices.clear();
        ILibChain_DestroyEx(chain);
    }
    if (answered > 1)
        std::abort();
}

void protocolInfo(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find('\n');
    const std::string sinks = text.substr(0, split);
    const std::string offered = split == std::string::npos ? std::string() : text.substr(split + 1);
    RendererRecord record;
    for (size_t at = 0; at <= sinks.size();) {
        const size_t comma = std::min(sinks.find(',', at), sinks.size());
        record.renderer.ProtocolInfo.push_back(sinks.substr(at, comma - at));
        at = comma + 1;
    }
    RCP_CompatibleWithProtocolInfo(&record.renderer.Connection, offered.c_str());
    record.renderer.Connection.ConnectionID = 1;
    record.renderer.Connection.ProtocolInfo = record.renderer.ProtocolInfo.front();
    RCP_CompatibleWithProtocolInfo(&record.renderer.Connection, offered.c_str());
    std::vector<int> ids;
    RCP_ParseConnectionIDs(text, ids);
}

// The process's own network namespace with loopback up, entered once; false
// (and the shared namespace kept) when the system does not allow it.
bool privateNetwork()
{
    static const bool isolated = [] {
        const int shared = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (shared < 0)
            return false;
        bool ok = unshare(CLONE_NEWNET) == 0;
        if (ok) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq request{};
            std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
            ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
            request.ifr_flags |= IFF_UP;
            ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
            if (fd >= 0)
                close(fd);
            if (!ok)
                setns(shared, CLONE_NEWNET);
        }
        close(shared);
        if (!ok)
            std::fprintf(stderr, "fuzz_dlna_cp: no network namespace of its own, discovery inputs do nothing\n");
        return ok;
    }();
    return isolated;
}

constexpr uint16_t kSsdpPort = 1900;

// The control point's socket on the SSDP port, found among the descriptors.
int ssdpSocket()
{
    const int top = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (top >= 0)
        close(top);
    for (int fd = 0; fd < top + 64; ++fd) {
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 && local.sin_family == AF_INET &&
            ntohs(local.sin_port) == kSsdpPort)
            return fd;
    }
    return -1;
}

// Plays the parts on the chain: after each datagram the pass ends, so the
// SSDP socket reads it in the next; the answers that follow go in at once.
struct DiscoveryScript : ILibChainObject
{
    DiscoveryScript(ILibChain* c, DMRCP_ControlPoint* point, Feeder& f, std::vector<std::string> p)
        : chain(c), cp(point), feeder(f), parts(std::move(p))
    {
        PreSelect = [](void* object, ILibFdSet*, ILibFdSet*, ILibFdSet*, int* blocktime) {
            auto* self = static_cast<DiscoveryScript*>(object);
            *blocktime = 0;
            // Each part takes at most one pass; the rest is slack for the stop.
            if (++self->passes > static_cast<int>(self->parts.size()) + 4)
                ILibStopChain(self->chain);
        };
        PostSelect = [](void* object, int, ILibFdSet*, ILibFdSet*, ILibFdSet*) {
            static_cast<DiscoveryScript*>(object)->step();
        };
    }

    void step()
    {
        if (stopped)
            return;
        while (next < parts.size()) {
            const std::string& part = parts[next++];
            if (part.compare(0, 5, "ssdp\n") == 0 || part == "ssdp") {
                send(part.substr(std::min<size_t>(5, part.size())));
                return;
            }
            if (haveRenderer)
                feeder.feed(feeder.session(renderer), part.data(), part.size());
        }
        stopped = true;
        ILibStopChain(chain);
    }

    void send(const std::string& datagram)
    {
        static const char kTarget[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
        ILibSSDPResult result;
        if (ILibSSDP_ParseDatagram(kTarget, sizeof kTarget - 1, datagram.data(), static_cast<int>(datagram.size()),
                                   htonl(INADDR_LOOPBACK), &result) &&
            result.Alive && result.HasLocation) {
            char* host = nullptr;
            char* path = nullptr;
            unsigned short port = 0;
            ILibParseUri(result.Location.c_str(), &host, &port, &path);
            in_addr address{};
            if (host && inet_pton(AF_INET, host, &address) == 1) {
                renderer = ipv4(ntohl(address.s_addr), port);
                haveRenderer = true;
            }
            free(host);
            free(path);
        }
        static const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = ipv4(INADDR_LOOPBACK, kSsdpPort);
        if (ssdpFd < 0 || sender < 0 ||
            sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            return;
        // Loopback may hand the datagram over a moment later: the next pass
        // must find it there.
        pollfd wait{ssdpFd, POLLIN, 0};
        poll(&wait, 1, 2000);
    }

    ILibChain* chain;
    DMRCP_ControlPoint* cp;
    Feeder& feeder;
    std::vector<std::string> parts;
    size_t next = 0;
    int passes = 0;
    bool stopped = false;
    int ssdpFd = -1;
    sockaddr_in renderer{};
    bool haveRenderer = false;
};

void discovery(const uint8_t* data, size_t size, bool protocolInfoFirst)
{
    if (!privateNetwork())
        return;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find("\n%%\n", at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 4;
    }
    ILibChain* chain = ILibCreateChain();
    // Timers that are due at once still run; no other ever comes due, and
    // the ports the stack picks at random are the same for every input.
    ILibChain_SetClock(chain, [] { return int64_t{0}; });
    std::srand(1);
    RCP_ProtocolInfoDiscovery = protocolInfoFirst ? 1 : 0;
    RCPToken* token = CreateRendererCP(chain);
    Feeder feeder(token->ControlPoint->HttpClient);
    auto* script = new DiscoveryScript(chain, token->ControlPoint, feeder, std::move(parts));
    script->ssdpFd = ssdpSocket();
    ILibAddToChain(chain, script);
    // Runs here on the fuzzing thread until the script stops it, then
    // destroys the control point with what it still holds.
    ILibStartChain(chain);
    RCP_ProtocolInfoDiscovery = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
    // Seeds written before discovery had noise in the bits above the two
    // low ones: those still pick the first four modes.
    if ((data[0] & 0xfc) == 4) {
        discovery(data + 1, size - 1, (data[0] & 1) != 0);
        return 0;
    }
    switch (data[0] % 4) {
    case 0:
        events(data + 1, size - 1);
        break;
    case 1:
        values(data + 1, size - 1);
        break;
    case 2:
        soapAnswer(data + 1, size - 1);
        break;
    case 3:
        protocolInfo(data + 1, size - 1);
        break;
    }
    return 0;
}
