#pragma once

#include "dlna/control/DMRCP_Soap.h"

#include <functional>
#include <string>
#include <vector>

struct ILibWebClient;

// Sends one renderer action as a SOAP request on the control point's HTTP
// client and answers it once, on the chain thread. The target names the
// service and carries the control point's hooks for its device: the
// reference that keeps the records alive while the request is in flight,
// whether the device is announced, and dropping it when it stops answering.
struct DMRCP_InvokeTarget
{
    ILibWebClient* client = nullptr;
    std::string serviceType;
    std::string controlURL;
    std::function<void()> addRef;
    std::function<void()> release;
    std::function<bool()> isAnnounced;
    std::function<void(int interruptCode)> dropDevice;
};

// (error, outputs): 0 with one value per output, a UPnP error code of a
// fault (500 when unreadable), -1 without an answer, -2 for an unreadable
// answer, or the HTTP client's interrupt code 5 for an announced device's
// action with outputs. With any error every output is cleared.
using DMRCP_ResponseCallback = std::function<void(int error, const std::vector<DMRCP_Value>& outputs)>;

// Any thread. An empty callback sends the request and never reports. An
// action sent once the HTTP client is being destroyed (the chain has ended)
// is not sent and never reports either.
void DMRCP_InvokeAction(const DMRCP_InvokeTarget& target, const DMRCP_ActionInfo& action,
                        const std::vector<DMRCP_Value>& inputs, DMRCP_ResponseCallback callback);
