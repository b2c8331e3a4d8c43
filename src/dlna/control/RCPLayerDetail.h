#pragma once

#include "dlna/control/DMRCP_Invoke.h"

#include <vector>

struct AVRenderer;
struct DMRCP_Service;

// Pieces of the renderer control layer shared by its source files.
namespace rcp_detail
{

// Sends one action; without control point, service or action the callback
// gets RCP_NOT_SENT at once.
void Invoke(DMRCP_Service* service, const char* serviceName, const char* action, const std::vector<DMRCP_Value>& inputs,
            DMRCP_ResponseCallback callback);
// The renderer whose device holds the service, or none.
AVRenderer* RendererOf(DMRCP_Service* service);
// Subscribes to the renderer's events and reports it to RendererAdded.
void Report(AVRenderer* renderer);
// Asks the ConnectionManager for protocolInfo and connections, then reports.
void StartProtocolInfoDiscovery(AVRenderer* renderer);

} // namespace rcp_detail
