#pragma once

// One renderer as the control layer keeps it after discovery: a device with
// its three AV services, tagged with the layer's record, and the layer's
// event sinks installed. No control point exists, so every action the layer
// would send reports "not sent" at once.
#include "dlna/control/RCPLayer.h"
#include "dlna/control/RendererCP.h"
#include "dlna/upnp/DMRCP_Device.h"

struct RendererRecord
{
    RendererRecord()
    {
        RCP_InstallEventSinks();
        device.FriendlyName = name;
        device.Tag = &renderer;
        DMRCP_Service* services[] = {&avt, &rcs, &cm};
        char* types[] = {avtType, rcsType, cmType};
        for (int i = 0; i < 3; ++i) {
            services[i]->ServiceType = types[i];
            services[i]->ParentDevice = &device;
            services[i]->Next = i < 2 ? services[i + 1] : nullptr;
        }
        device.Services = &avt;
        renderer.UPnPDevice = &device;
        renderer.AVTransport = &avt;
        renderer.RenderingControl = &rcs;
        renderer.ConnectionManager = &cm;
        renderer.FriendlyName = name;
        renderer.Connection.Renderer = &renderer;
        renderer.Connection.Channels = {"Master"};
        renderer.Connection.Volumes = {0};
        renderer.Connection.Mutes = {0};
        RCP_LinkConnection(&renderer, &renderer.Connection);
    }
    ~RendererRecord() { device.Tag = nullptr; }

    char name[9] = "Renderer";
    char avtType[43] = "urn:schemas-upnp-org:service:AVTransport:1";
    char rcsType[48] = "urn:schemas-upnp-org:service:RenderingControl:1";
    char cmType[49] = "urn:schemas-upnp-org:service:ConnectionManager:1";
    DMRCP_Device device{};
    DMRCP_Service avt{};
    DMRCP_Service rcs{};
    DMRCP_Service cm{};
    AVRenderer renderer;
};
