// Any bytes into the UPnP stack's XML reader: the node list, its linking,
// inner texts, attributes and namespace lookups, and the in-place unescaper
// run over every inner text; then the same bytes as a device description,
// an SCPD and an event notification of each service, the notification going
// on to the control layer's own event sinks (LastChange, DIDL-Lite track
// metadata, connection IDs) of a discovered renderer. Fails on any sanitizer
// report.
#include "support/RendererRecord.h"

#include "dlna/upnp/DMRCP_Device.h"
#include "dlna/upnp/DMRCP_Events.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibXml.h"

#include <arpa/inet.h>
#include <cstring>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

void asDescriptions(const uint8_t* data, size_t size)
{
    std::vector<char> copy(data, data + size);
    copy.push_back(0);
    DMRCP_Device* root = nullptr;
    if (DMRCP_ProcessDeviceXML(nullptr, copy.data(), static_cast<int>(size), "http://10.0.0.2:49152/d.xml",
                               htonl(0x0a000001), 1800, &root) == 0) {
        for (DMRCP_Service* s = root->Services; s != nullptr; s = s->Next) {
            std::vector<char> scpd(data, data + size);
            scpd.push_back(0);
            DMRCP_ProcessSCPD(scpd.data(), static_cast<int>(size), s);
            DMRCP_HasAction(s, "Play");
        }
        DMRCP_GetDevice1(root, 0);
        DMRCP_GetService_AVTransport(root);
        DMRCP_GetCustomXML_X_DLNADOC(root);
        DMRCP_DestructUPnPDevice(root);
    }
    RendererRecord record;
    std::vector<char> body(data, data + size);
    body.push_back(0);
    DMRCP_AVTransport_EventSink(body.data(), static_cast<int>(size), &record.avt);
    std::vector<char> body2(data, data + size);
    body2.push_back(0);
    DMRCP_RenderingControl_EventSink(body2.data(), static_cast<int>(size), &record.rcs);
    std::vector<char> body3(data, data + size);
    body3.push_back(0);
    DMRCP_ConnectionManager_EventSink(body3.data(), static_cast<int>(size), &record.cm);
}

} // namespace

// The readers keep nothing between inputs: over a million runs the live heap
// stayed at 27 MB while the process grew, since ASan's default 256 MB
// quarantine keeps the freed node lists and bodies of recent inputs spread
// over every size class they touched.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    asDescriptions(data, size);
    std::vector<char> buffer(data, data + size);
    buffer.push_back(0);
    ILibXMLNode* root = ILibParseXML(buffer.data(), 0, static_cast<int>(size));
    if (root == nullptr)
        return 0;
    if (ILibProcessXMLNodeList(root) == 0) {
        ILibXML_BuildNamespaceLookupTable(root);
        for (ILibXMLNode* node = root; node != nullptr; node = node->Next) {
            if (node->StartTag == 0)
                continue;
            char* text = nullptr;
            const int length = ILibReadInnerXML(node, &text);
            if (text != nullptr) {
                std::string copy(text, static_cast<size_t>(length));
                ILibInPlaceXmlUnEscape(&copy[0]);
            }
            ILibXMLAttribute* attributes = ILibGetXMLAttributes(node);
            for (ILibXMLAttribute* a = attributes; a != nullptr; a = a->Next)
                ILibXML_LookupNamespace(node, a->Prefix, a->PrefixLength);
            ILibDestructXMLAttributeList(attributes);
            ILibXML_LookupNamespace(node, node->NSTag, node->NSLength);
        }
    }
    ILibDestructXMLNodeList(root);
    return 0;
}
