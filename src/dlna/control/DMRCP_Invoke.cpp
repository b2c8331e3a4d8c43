#include "dlna/control/DMRCP_Invoke.h"

#include "dlna/upnp/ILibHTTPPacket.h"
#include "dlna/upnp/ILibWebClient.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace
{

// Priority of control requests on the HTTP client.
constexpr int kSoapQos = 6;

struct DMRCP_InvokeRecord
{
    DMRCP_InvokeTarget target;
    const DMRCP_ActionInfo* action = nullptr;
    DMRCP_ResponseCallback callback;
};

char* Copy(const std::string& text)
{
    char* out = static_cast<char*>(malloc(text.size() + 1));
    memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void Finish(DMRCP_InvokeRecord* record)
{
    if (record->target.release)
        record->target.release();
    delete record;
}

void Sink(ILibWebClient_StateObject*, int interrupt, ILibHTTPPacket* header, char* body, int* begin, int end, int done,
          void* user1, void*, int*)
{
    if (done == 0)
        return;
    DMRCP_InvokeRecord* record = static_cast<DMRCP_InvokeRecord*>(user1);
    const char* data = body && begin ? body + *begin : nullptr;
    const int length = begin ? end - *begin : 0;
    if (begin)
        *begin = end;
    const size_t outputCount = record->action->outputs.size();
    if (!record->callback) {
        Finish(record);
        return;
    }
    if (header) {
        std::vector<DMRCP_Value> outputs(outputCount);
        int error;
        if (header->StatusCode >= 200 && header->StatusCode <= 299)
            error = outputCount == 0 ? 0 : DMRCP_DecodeResponse(*record->action, data, length, outputs);
        else
            error = DMRCP_GetErrorCode(data, length);
        if (error != 0)
            outputs.assign(outputCount, DMRCP_Value());
        record->callback(error, outputs);
        Finish(record);
        return;
    }
    // The device is being dropped: its requests end without an answer.
    if (interrupt == ILibWebClient_INTERRUPT_DELETED) {
        Finish(record);
        return;
    }
    const bool announced = record->target.isAnnounced && record->target.isAnnounced();
    int error = DMRCP_ERROR_NO_ANSWER;
    if (outputCount > 0 && announced && interrupt != 0)
        error = interrupt;
    record->callback(error, std::vector<DMRCP_Value>(outputCount));
    // A renderer that stops answering its control requests is gone.
    if (announced && record->target.dropDevice)
        record->target.dropDevice(interrupt);
    Finish(record);
}

} // namespace

void DMRCP_InvokeAction(const DMRCP_InvokeTarget& target, const DMRCP_ActionInfo& action,
                        const std::vector<DMRCP_Value>& inputs, DMRCP_ResponseCallback callback)
{
    if (!target.client)
        return;
    std::string body = DMRCP_BuildBody(action, target.serviceType.c_str(), inputs);
    if (target.addRef)
        target.addRef();
    char* ip = nullptr;
    char* path = nullptr;
    unsigned short port = 0;
    ILibParseUri(target.controlURL.c_str(), &ip, &port, &path);
    std::string head =
        DMRCP_BuildHead(path ? path : "", ip ? ip : "", port, target.serviceType.c_str(), action.name, body.size());
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    // A host name is no IPv4 address: the request ends without an answer,
    // and nothing goes out (no guessed or broadcast destination).
    const bool usable = ip && inet_pton(AF_INET, ip, &destination.sin_addr) == 1 && port != 0;
    free(ip);
    free(path);

    DMRCP_InvokeRecord* record = new DMRCP_InvokeRecord();
    record->target = target;
    record->action = &action;
    record->callback = std::move(callback);
    if (!usable) {
        if (record->callback)
            record->callback(DMRCP_ERROR_NO_ANSWER, std::vector<DMRCP_Value>(action.outputs.size()));
        Finish(record);
        return;
    }
    ILibWebClient_SetQosForNextRequest(target.client, kSoapQos);
    // Refused as the client is destroyed: the action ends unanswered, as a
    // deleted one does; an answer here would let a callback that sends the
    // next action go on without end.
    if (!ILibWebClient_PipelineRequestEx(target.client, &destination, Copy(head), static_cast<int>(head.size()), 0,
                                         Copy(body), static_cast<int>(body.size()), 0, &Sink, record, nullptr))
        Finish(record);
}
