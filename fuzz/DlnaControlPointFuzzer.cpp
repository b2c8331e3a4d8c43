// Renderer bytes into the DLNA control point, through the functions the
// control layer itself runs. The first byte picks what the rest is:
//   0  an event notification body, given to the AVTransport,
//      RenderingControl and ConnectionManager event sinks in turn (LastChange
//      values, their DIDL-Lite track metadata, connection-ID lists);
//   1  a LastChange / CurrentConnectionIDs value as the sinks hand it on;
//   2  "Service#Action", a line feed, then the HTTP answer to that SOAP
//      action (an unknown name picks a row by its length), sent through
//      DMRCP_InvokeAction, read by the HTTP client and decoded;
//   3  protocol information: the renderer's sink list (comma-separated), a
//      line feed, then the offered entry, matched as a connection does.
// The renderer record is the layer's own, with no control point, so actions
// the layer would send report "not sent" at once. Fails on any sanitizer
// report.
#include "support/HttpFeed.h"
#include "support/RendererRecord.h"

#include "dlna/cds/DLNAProtocolInfo.h"
#include "dlna/control/DMRCP_Invoke.h"
#include "dlna/control/DMRCP_Soap.h"
#include "dlna/upnp/DMRCP_Events.h"
#include "dlna/upnp/ILibChain.h"
#include "dlna/upnp/ILibWebClient.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    const uint8_t* data = input + std::min(lineEnd + 1, inputSize);
    const size_t size = inputSize - std::min(lineEnd + 1, inputSize);
    std::vector<DMRCP_Value> inputs;
    for (const DMRCP_Argument& a : action.inputs)
        inputs.push_back(a.type == DMRCP_STRING ? DMRCP_Value::Text("x") : DMRCP_Value::Number(1));

    ILibChain* chain = ILibCreateChain();
    ILibWebClient* client = ILibCreateWebClient(1, chain);
    DMRCP_InvokeTarget target;
    target.client = client;
    target.serviceType = std::string("urn:schemas-upnp-org:service:") + action.service + ":1";
    target.controlURL = "http://10.0.0.2:49152/control";
    target.isAnnounced = [] { return true; };
    int answered = 0;
    DMRCP_InvokeAction(target, action, inputs, [&](int error, const std::vector<DMRCP_Value>& outputs) {
        ++answered;
        if (error == 0 && outputs.size() != action.outputs.size())
            std::abort();
        for (const DMRCP_Value& v : outputs) {
            volatile size_t n = v.text.size() + static_cast<size_t>(v.number);
            (void)n;
        }
    });
    // A second request on the same session gives this thread the session
    // the answer arrives on; the chain never runs, so nothing is sent.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(49152);
    to.sin_addr.s_addr = htonl(0x0a000002);
    static char get[] = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    ILibWebClient_RequestToken* token = ILibWebClient_PipelineRequestEx(
        client, &to, get, sizeof get - 1, ILibAsyncSocket_MemoryOwnership_STATIC, nullptr, 0,
        ILibAsyncSocket_MemoryOwnership_STATIC,
        [](ILibWebClient_StateObject*, int, ILibHTTPPacket*, char*, int* begin, int end, int done, void*, void*, int*) {
            if (begin && done)
                *begin = end;
        },
        nullptr, nullptr);
    ILibWebClient_StateObject* session = ILibWebClient_GetStateObjectFromRequestToken(token);
    feedHttpSession(session, data, size, size);
    ILibChain_DestroyEx(chain);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536)
        return 0;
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
