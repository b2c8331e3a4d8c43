/*
 * Turns a UPnP device description and a service's SCPD into heap-allocated device, service, action
 * and state-variable records, and looks services, actions, DLNA tags and renderer devices up in
 * them. DMRCP_ProcessDeviceXML parses the description with the ILib XML parser and derives the
 * base URL and host from the location. It then walks the device element recursively, refusing the
 * whole description when URLBase or a service URL names another host, or when a device lacks a
 * usable UDN. Each stored string is a separate heap copy released with free.
 * DMRCP_DestructUPnPDevice frees a tree depth first, including services, icons and the two-level
 * CustomTags hash.
 */
#include "dlna/upnp/DMRCP_Device.h"

#include "dlna/upnp/DMRCP_Events.h"

#include "dlna/upnp/ILibContainers.h"
#include "dlna/upnp/ILibHTTPPacket.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibXml.h"
#include "dlna/upnp/UpnpLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Optional hook, called by DMRCP_DestructUPnPService only for a service that has a subscription
// id; while it is null, no extra cleanup runs.
void (*DMRCP_ServiceSubscriptionCleanup)(DMRCP_Service* service) = nullptr;

namespace
{

const char kDlnaNamespace[] = "urn:schemas-dlna-org:device-1-0";
const char kRendererPrefix[] = "urn:schemas-upnp-org:device:MediaRenderer:";

char* copyOf(const std::string& text)
{
    return ILibString_Copy(text.c_str(), static_cast<int>(text.size()));
}

// Case-sensitive comparison of the element's local name, using NameLength and memcmp instead of
// strcmp, so Name need not be terminated after the name.
bool named(const ILibXMLNode* node, const char* name)
{
    const int n = static_cast<int>(std::strlen(name));
    return node->NameLength == n && std::memcmp(node->Name, name, static_cast<size_t>(n)) == 0;
}

// The element's text, entity references decoded.
std::string textOf(ILibXMLNode* node)
{
    char* inner = nullptr;
    const int length = ILibReadInnerXML(node, &inner);
    if (inner == nullptr || length <= 0)
        return std::string();
    std::string text(inner, static_cast<size_t>(length));
    // The unescaped length replaces the raw length; e.g. a&amp;b (7 chars) becomes a&b (3 chars).
    const int decoded = ILibInPlaceXmlUnEscape(&text[0]);
    text.resize(static_cast<size_t>(decoded));
    return text;
}

// In the flat ILib node list, an element's first child is simply the next node. The result is null
// if the element is self-closing, if the next node is its own closing tag, or if the next node is
// any other non-start node.
ILibXMLNode* firstChild(ILibXMLNode* node)
{
    if (node == nullptr || node->StartTag == 0 || node->EmptyTag != 0)
        return nullptr;
    ILibXMLNode* child = node->Next;
    return child != nullptr && child != node->ClosingTag && child->StartTag != 0 ? child : nullptr;
}

// Peer links an element to the next element at the same level, so sibling loops never enter
// children.
ILibXMLNode* nextSibling(ILibXMLNode* node)
{
    return node->Peer;
}

ILibXMLNode* childNamed(ILibXMLNode* node, const char* name)
{
    for (ILibXMLNode* child = firstChild(node); child != nullptr; child = nextSibling(child)) {
        if (named(child, name))
            return child;
    }
    return nullptr;
}

// Reads a MaxVersion attribute whose name is matched case-insensitively. A value that does not
// parse or lies outside 1..999 keeps the default 1, and with several valid attributes the last one
// wins. The attribute list is freed before returning.
int maxVersionOf(ILibXMLNode* node)
{
    int version = 1;
    ILibXMLAttribute* attributes = ILibGetXMLAttributes(node);
    for (ILibXMLAttribute* a = attributes; a != nullptr; a = a->Next) {
        if (a->NameLength == 10 && strncasecmp(a->Name, "MaxVersion", 10) == 0) {
            long value = 0;
            if (ILibGetLong(a->Value, a->ValueLength, &value) == 0 && value > 0 && value < 1000)
                version = static_cast<int>(value);
        }
    }
    ILibDestructXMLAttributeList(attributes);
    return version;
}

// Returns only the host part, or an empty string when no host comes back. Both out-strings are
// freed here.
std::string hostOf(const std::string& url)
{
    char* host = nullptr;
    char* path = nullptr;
    unsigned short port = 0;
    ILibParseUri(url.c_str(), &host, &port, &path);
    std::string out = host != nullptr ? host : "";
    std::free(host);
    std::free(path);
    return out;
}

// presentationURL and icon URLs: absolute when written without "://".
std::string absoluteLoose(const std::string& base, const std::string& text)
{
    if (text.find("://") != std::string::npos)
        return text;
    return base + (!text.empty() && text[0] == '/' ? text.substr(1) : text);
}

// Control, event and SCPD URLs: kept when written as http:/..., else under the base.
std::string absoluteService(const std::string& base, const std::string& text)
{
    if (text.size() >= 7 && text.compare(0, 6, "http:/") == 0)
        return text;
    return base + (!text.empty() && text[0] == '/' ? text.substr(1) : text);
}

// State shared by the whole recursive parse of one description. Once any device or service sets
// Refused, DMRCP_ProcessDeviceXML frees the entire tree and returns 1.
struct ParseContext
{
    void* ControlPoint;
    std::string Base;
    std::string Host; // the description's host: every service URL must name it
    int MaxAge;
    std::string Interface;
    bool Refused = false;
};

// calloc leaves every text field, list and count null or zero. setText and the destructors rely on
// this, because freeing null is harmless.
DMRCP_Device* newDevice(const ParseContext& context, ILibXMLNode* element)
{
    auto* device = static_cast<DMRCP_Device*>(std::calloc(1, sizeof(DMRCP_Device)));
    device->MaxVersion = maxVersionOf(element);
    device->ControlPoint = context.ControlPoint;
    device->CacheTime = context.MaxAge;
    device->InterfaceAddress = copyOf(context.Interface);
    device->CustomTags = ILibInitHashTree();
    return device;
}

// Frees any earlier value first, so an element repeated in the XML keeps its last value without
// leaking the earlier one.
void setText(char*& field, const std::string& text)
{
    std::free(field);
    field = copyOf(text);
}

void parseIcons(DMRCP_Device* device, const std::string& base, ILibXMLNode* iconList)
{
    int count = 0;
    for (ILibXMLNode* icon = firstChild(iconList); icon != nullptr; icon = nextSibling(icon))
        count += named(icon, "icon") ? 1 : 0;
    if (count == 0)
        return;
    device->Icons = static_cast<DMRCP_Icon*>(std::calloc(static_cast<size_t>(count), sizeof(DMRCP_Icon)));
    int i = 0;
    for (ILibXMLNode* icon = firstChild(iconList); icon != nullptr; icon = nextSibling(icon)) {
        if (!named(icon, "icon"))
            continue;
        DMRCP_Icon& out = device->Icons[i++];
        for (ILibXMLNode* field = firstChild(icon); field != nullptr; field = nextSibling(field)) {
            const std::string text = textOf(field);
            long value = 0;
            const bool number =
                ILibGetLong(text.data(), static_cast<int>(text.size()), &value) == 0 && value >= 0 && value <= 1 << 20;
            if (named(field, "width") && number)
                out.Width = static_cast<int>(value);
            else if (named(field, "height") && number)
                out.Height = static_cast<int>(value);
            else if (named(field, "depth") && number)
                out.Depth = static_cast<int>(value);
            else if (named(field, "mimetype"))
                setText(out.MimeType, text);
            else if (named(field, "url"))
                setText(out.URL, absoluteLoose(base, text));
        }
    }
    device->IconCount = count;
}

// A service URL that names a host other than the description's only marks the context refused. The
// URL is still stored and parsing goes on; the caller then frees the whole tree. Other fields are
// ignored.
DMRCP_Service* parseService(ParseContext& context, ILibXMLNode* element, DMRCP_Device* device)
{
    auto* service = static_cast<DMRCP_Service*>(std::calloc(1, sizeof(DMRCP_Service)));
    service->MaxVersion = maxVersionOf(element);
    service->ParentDevice = device;
    for (ILibXMLNode* field = firstChild(element); field != nullptr; field = nextSibling(field)) {
        const std::string text = textOf(field);
        char** url = nullptr;
        if (named(field, "serviceType"))
            setText(service->ServiceType, text);
        else if (named(field, "serviceId"))
            setText(service->ServiceId, text);
        else if (named(field, "SCPDURL"))
            url = &service->SCPDURL;
        else if (named(field, "controlURL"))
            url = &service->ControlURL;
        else if (named(field, "eventSubURL"))
            url = &service->EventSubURL;
        if (url != nullptr) {
            const std::string absolute = absoluteService(context.Base, text);
            if (hostOf(absolute) != context.Host) {
                UPNP_LOG("description: service URL %s is not on %s, description refused", absolute.c_str(),
                         context.Host.c_str());
                context.Refused = true;
            }
            setText(*url, absolute);
        }
    }
    return service;
}

// Recursive: embedded devices and services are pushed at the head of their lists, so both end up
// in reverse document order. Only the first iconList is used.
DMRCP_Device* parseDevice(ParseContext& context, ILibXMLNode* element)
{
    DMRCP_Device* device = newDevice(context, element);
    for (ILibXMLNode* field = firstChild(element); field != nullptr; field = nextSibling(field)) {
        if (named(field, "deviceList")) {
            for (ILibXMLNode* child = firstChild(field); child != nullptr; child = nextSibling(child)) {
                if (!named(child, "device"))
                    continue;
                DMRCP_Device* embedded = parseDevice(context, child);
                embedded->Parent = device;
                embedded->Next = device->EmbeddedDevices;
                device->EmbeddedDevices = embedded;
            }
            continue;
        }
        if (named(field, "serviceList")) {
            for (ILibXMLNode* child = firstChild(field); child != nullptr; child = nextSibling(child)) {
                if (!named(child, "service"))
                    continue;
                DMRCP_Service* service = parseService(context, child, device);
                service->Next = device->Services;
                device->Services = service;
            }
            continue;
        }
        if (named(field, "iconList")) {
            if (device->Icons == nullptr)
                parseIcons(device, context.Base, field);
            continue;
        }
        const std::string text = textOf(field);
        if (named(field, "UDN")) {
            // A UDN needs at least 6 characters, and a leading uuid: in any case is dropped, so
            // uuid:abc is stored as abc. A shorter UDN leaves the field null, which refuses the
            // description below.
            if (text.size() >= 6)
                setText(device->UDN, strncasecmp(text.c_str(), "uuid:", 5) == 0 ? text.substr(5) : text);
        } else if (named(field, "deviceType")) {
            setText(device->DeviceType, text);
        } else if (named(field, "friendlyName")) {
            setText(device->FriendlyName, text);
        } else if (named(field, "manufacturer")) {
            setText(device->Manufacturer, text);
        } else if (named(field, "manufacturerURL")) {
            setText(device->ManufacturerURL, text);
        } else if (named(field, "modelDescription")) {
            setText(device->ModelDescription, text);
        } else if (named(field, "modelName")) {
            setText(device->ModelName, text);
        } else if (named(field, "modelNumber")) {
            setText(device->ModelNumber, text);
        } else if (named(field, "modelURL")) {
            setText(device->ModelURL, text);
        } else if (named(field, "presentationURL")) {
            setText(device->PresentationURL, absoluteLoose(context.Base, text));
        } else if (named(field, "X_DLNACAP") || named(field, "X_DLNADOC")) {
            // DLNA tags count only when their namespace resolves to kDlnaNamespace. They are
            // stored as CustomTags[namespace][tag name] = text copy, and a later duplicate frees
            // and replaces the earlier copy.
            if (std::strcmp(ILibXML_LookupNamespace(field, field->NSTag, field->NSLength), kDlnaNamespace) != 0)
                continue;
            const int nsLength = static_cast<int>(sizeof kDlnaNamespace - 1);
            auto* table = static_cast<ILibHashTree*>(ILibGetEntry(device->CustomTags, kDlnaNamespace, nsLength));
            if (table == nullptr) {
                table = ILibInitHashTree();
                ILibAddEntry(device->CustomTags, kDlnaNamespace, nsLength, table);
            }
            std::free(ILibGetEntry(table, field->Name, field->NameLength));
            ILibAddEntry(table, field->Name, field->NameLength, copyOf(text));
        }
    }
    // Each device, embedded ones included, is checked, so one bad embedded device refuses the
    // whole description.
    if (device->UDN == nullptr) {
        UPNP_LOG("description: a device without a usable UDN, description refused");
        context.Refused = true;
    }
    return device;
}

void freeStateVariable(DMRCP_StateVariable* variable)
{
    std::free(variable->Name);
    for (int i = 0; i < variable->AllowedValueCount; ++i)
        std::free(variable->AllowedValues[i]);
    std::free(variable->AllowedValues);
    std::free(variable->Minimum);
    std::free(variable->Maximum);
    std::free(variable->Step);
    std::free(variable);
}

// Follows Parent links to the top device; a null device gives null.
DMRCP_Device* rootOf(DMRCP_Device* device)
{
    while (device != nullptr && device->Parent != nullptr)
        device = device->Parent;
    return device;
}

// Walks in pre-order over a device, its embedded devices and its Next siblings. It counts devices
// whose type is the MediaRenderer prefix followed by a version that atoi reads as positive. The
// walk stops once the counter equals index and found is set.
void countRenderers(DMRCP_Device* device, int& counter, int index, DMRCP_Device*& found)
{
    for (; device != nullptr && found == nullptr; device = device->Next) {
        const char* type = device->DeviceType;
        const size_t prefix = sizeof kRendererPrefix - 1;
        if (type != nullptr && std::strncmp(type, kRendererPrefix, prefix) == 0 && std::atoi(type + prefix) > 0) {
            if (++counter == index) {
                found = device;
                return;
            }
        }
        countRenderers(device->EmbeddedDevices, counter, index, found);
    }
}

} // namespace

int DMRCP_ProcessDeviceXML(void* controlPoint, char* buffer, int length, const char* location,
                           uint32_t receivingAddress, int maxAge, DMRCP_Device** root)
{
    *root = nullptr;
    ILibXMLNode* nodes = ILibParseXML(buffer, 0, length);
    if (nodes == nullptr || ILibProcessXMLNodeList(nodes) != 0) {
        ILibDestructXMLNodeList(nodes);
        return 1;
    }
    ILibXML_BuildNamespaceLookupTable(nodes);
    ILibXMLNode* document = nodes;
    // Skips nodes that are not start tags and nodes whose name begins with '!' to reach the root
    // element.
    while (document != nullptr && (document->StartTag == 0 || document->Name[0] == '!'))
        document = document->Next;

    char* host = nullptr;
    char* path = nullptr;
    unsigned short port = 0;
    ILibParseUri(location, &host, &port, &path);
    ParseContext context;
    context.ControlPoint = controlPoint;
    context.Host = host != nullptr ? host : "";
    context.MaxAge = maxAge;
    context.Interface = ILibIPAddress_ToDottedQuad(receivingAddress);
    ILibXMLNode* urlBase = document != nullptr ? childNamed(document, "URLBase") : nullptr;
    if (urlBase != nullptr) {
        context.Base = textOf(urlBase);
        if (context.Base.empty() || context.Base.back() != '/')
            context.Base += "/";
        if (hostOf(context.Base) != context.Host) {
            UPNP_LOG("description: URLBase %s is not on %s, description refused", context.Base.c_str(),
                     context.Host.c_str());
            context.Refused = true;
        }
    } else {
        char base[300];
        // snprintf cuts the base at 299 characters if the host is longer.
        std::snprintf(base, sizeof base, "http://%s:%d/", context.Host.c_str(), port);
        context.Base = base;
    }
    std::free(host);
    std::free(path);

    ILibXMLNode* element = document != nullptr ? childNamed(document, "device") : nullptr;
    // A refusal caused by URLBase skips the device walk entirely.
    DMRCP_Device* device = element != nullptr && !context.Refused ? parseDevice(context, element) : nullptr;
    // Freeing the node list here is possible because every value kept was copied out by textOf and
    // copyOf.
    ILibDestructXMLNodeList(nodes);
    if (device == nullptr || context.Refused) {
        DMRCP_DestructUPnPDevice(device);
        return 1;
    }
    // The record keeps its own copy of location, freed with the device.
    device->LocationURL = ILibString_Copy(location, -1);
    *root = device;
    return 0;
}

// On a parse failure, the service's root device gets ScpdError = 5 and 1 is returned. Otherwise,
// actions and state variables are prepended to the service's lists, so both end up in reverse
// order. Only a variable's name, allowed values and allowed range are kept, and other sections are
// ignored.
int DMRCP_ProcessSCPD(char* buffer, int length, DMRCP_Service* service)
{
    ILibXMLNode* nodes = ILibParseXML(buffer, 0, length);
    if (nodes == nullptr || ILibProcessXMLNodeList(nodes) != 0) {
        ILibDestructXMLNodeList(nodes);
        DMRCP_Device* root = rootOf(service->ParentDevice);
        if (root != nullptr)
            root->ScpdError = 5;
        return 1;
    }
    ILibXMLNode* document = nodes;
    while (document != nullptr && (document->StartTag == 0 || document->Name[0] == '!'))
        document = document->Next;
    for (ILibXMLNode* section = firstChild(document); section != nullptr; section = nextSibling(section)) {
        if (named(section, "actionList")) {
            for (ILibXMLNode* action = firstChild(section); action != nullptr; action = nextSibling(action)) {
                if (!named(action, "action"))
                    continue;
                ILibXMLNode* name = childNamed(action, "name");
                auto* record = static_cast<DMRCP_Action*>(std::calloc(1, sizeof(DMRCP_Action)));
                record->Name = copyOf(name != nullptr ? textOf(name) : std::string());
                record->Next = service->Actions;
                service->Actions = record;
            }
        } else if (named(section, "serviceStateTable")) {
            for (ILibXMLNode* variable = firstChild(section); variable != nullptr; variable = nextSibling(variable)) {
                if (!named(variable, "stateVariable"))
                    continue;
                auto* record = static_cast<DMRCP_StateVariable*>(std::calloc(1, sizeof(DMRCP_StateVariable)));
                record->Service = service;
                for (ILibXMLNode* field = firstChild(variable); field != nullptr; field = nextSibling(field)) {
                    if (named(field, "name")) {
                        setText(record->Name, textOf(field));
                    } else if (named(field, "allowedValueList")) {
                        int count = 0;
                        for (ILibXMLNode* v = firstChild(field); v != nullptr; v = nextSibling(v))
                            count += named(v, "allowedValue") ? 1 : 0;
                        // Only the first non-empty allowedValueList is used. Values fill the array
                        // from the end, so a, b, c in the document are stored as c, b, a.
                        if (count == 0 || record->AllowedValues != nullptr)
                            continue;
                        record->AllowedValues =
                            static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
                        int i = count;
                        for (ILibXMLNode* v = firstChild(field); v != nullptr; v = nextSibling(v)) {
                            if (named(v, "allowedValue"))
                                record->AllowedValues[--i] = copyOf(textOf(v));
                        }
                        record->AllowedValueCount = count;
                    } else if (named(field, "allowedValueRange")) {
                        for (ILibXMLNode* r = firstChild(field); r != nullptr; r = nextSibling(r)) {
                            if (named(r, "minimum"))
                                setText(record->Minimum, textOf(r));
                            else if (named(r, "maximum"))
                                setText(record->Maximum, textOf(r));
                            else if (named(r, "step"))
                                setText(record->Step, textOf(r));
                        }
                    }
                }
                record->Next = service->Variables;
                service->Variables = record;
            }
        }
    }
    ILibDestructXMLNodeList(nodes);
    return 0;
}

// A service matches when its type is identical up to the last colon and its version is at least
// the requested one. For example, asking for AVTransport:1 finds a service declared as
// AVTransport:2. The first match in list order wins, and a request with no colon finds nothing.
DMRCP_Service* DMRCP_GetService(DMRCP_Device* device, const char* serviceType, int length)
{
    if (device == nullptr || serviceType == nullptr)
        return nullptr;
    const std::string wanted(serviceType, static_cast<size_t>(length));
    const size_t colon = wanted.rfind(':');
    if (colon == std::string::npos)
        return nullptr;
    const long version = std::atol(wanted.c_str() + colon + 1);
    for (DMRCP_Service* service = device->Services; service != nullptr; service = service->Next) {
        if (service->ServiceType == nullptr)
            continue;
        const std::string type(service->ServiceType);
        const size_t typeColon = type.rfind(':');
        if (typeColon == std::string::npos || type.compare(0, typeColon, wanted, 0, colon) != 0 || typeColon != colon)
            continue;
        long have = 0;
        const std::string number = type.substr(typeColon + 1);
        if (ILibGetLong(number.data(), static_cast<int>(number.size()), &have) == 0 && have >= version)
            return service;
    }
    return nullptr;
}

DMRCP_Service* DMRCP_GetService_AVTransport(DMRCP_Device* device)
{
    // 42 is the literal's full length, so the version digit is part of the request; the two
    // functions below follow the same rule.
    return DMRCP_GetService(device, "urn:schemas-upnp-org:service:AVTransport:1", 42);
}

DMRCP_Service* DMRCP_GetService_ConnectionManager(DMRCP_Device* device)
{
    return DMRCP_GetService(device, "urn:schemas-upnp-org:service:ConnectionManager:1", 48);
}

DMRCP_Service* DMRCP_GetService_RenderingControl(DMRCP_Device* device)
{
    return DMRCP_GetService(device, "urn:schemas-upnp-org:service:RenderingControl:1", 47);
}

// Returns ~0 (all bits set) rather than 1 when the action is found, so callers test for nonzero;
// names are compared exactly.
int DMRCP_HasAction(DMRCP_Service* service, const char* action)
{
    if (service == nullptr || action == nullptr)
        return 0;
    for (DMRCP_Action* a = service->Actions; a != nullptr; a = a->Next) {
        if (a->Name != nullptr && std::strcmp(a->Name, action) == 0)
            return ~0;
    }
    return 0;
}

// Looks up the namespace first, then the tag name. The returned text stays owned by the device and
// is freed along with it.
const char* DMRCP_GetCustomTagFromDevice(DMRCP_Device* device, const char* ns, const char* name)
{
    if (device == nullptr || device->CustomTags == nullptr)
        return nullptr;
    auto* table = static_cast<ILibHashTree*>(ILibGetEntry(device->CustomTags, ns, static_cast<int>(std::strlen(ns))));
    return table != nullptr ? static_cast<const char*>(ILibGetEntry(table, name, static_cast<int>(std::strlen(name))))
                            : nullptr;
}

const char* DMRCP_GetCustomXML_X_DLNACAP(DMRCP_Device* device)
{
    return DMRCP_GetCustomTagFromDevice(device, kDlnaNamespace, "X_DLNACAP");
}

const char* DMRCP_GetCustomXML_X_DLNADOC(DMRCP_Device* device)
{
    return DMRCP_GetCustomTagFromDevice(device, kDlnaNamespace, "X_DLNADOC");
}

// Detaches device->Next for the walk so that sibling roots are not counted, then restores it.
// counter starts at -1, so index 0 selects the first renderer; an index beyond the count returns
// null.
DMRCP_Device* DMRCP_GetDevice1(DMRCP_Device* device, int index)
{
    if (device == nullptr)
        return nullptr;
    int counter = -1;
    DMRCP_Device* found = nullptr;
    DMRCP_Device* next = device->Next;
    device->Next = nullptr; // the walk covers this tree only
    countRenderers(device, counter, index, found);
    device->Next = next;
    return found;
}

// Counts a device when its type begins with the 43 characters up to and including MediaRenderer:1,
// so a MediaRenderer:2 type is not counted here, though GetDevice1 accepts it.
int DMRCP_GetDeviceCount(DMRCP_Device* device)
{
    if (device == nullptr)
        return 0;
    int count = device->DeviceType != nullptr &&
            std::strncmp(device->DeviceType, "urn:schemas-upnp-org:device:MediaRenderer:1", 43) == 0
        ? 1
        : 0;
    for (DMRCP_Device* embedded = device->EmbeddedDevices; embedded != nullptr; embedded = embedded->Next)
        count += DMRCP_GetDeviceCount(embedded);
    return count;
}

// Walks a pointer to each link so that unlinking the head needs no special case. A service not in
// the list is neither unlinked nor freed.
void DMRCP_RemoveServiceFromDevice(DMRCP_Device* device, DMRCP_Service* service)
{
    for (DMRCP_Service** link = &device->Services; *link != nullptr; link = &(*link)->Next) {
        if (*link == service) {
            *link = service->Next;
            DMRCP_DestructUPnPService(service);
            return;
        }
    }
}

// Nested devices are indented 5 more spaces per level.
void DMRCP_PrintUPnPDevice(int indent, DMRCP_Device* device)
{
    const std::string pad(static_cast<size_t>(indent), ' ');
    UPNP_LOG("%sDevice: %s", pad.c_str(), device->DeviceType != nullptr ? device->DeviceType : "");
    UPNP_LOG("Friendly: %s", device->FriendlyName != nullptr ? device->FriendlyName : "");
    for (DMRCP_Service* service = device->Services; service != nullptr; service = service->Next) {
        UPNP_LOG("%s   Service: %s", pad.c_str(), service->ServiceType != nullptr ? service->ServiceType : "");
        for (DMRCP_Action* action = service->Actions; action != nullptr; action = action->Next)
            UPNP_LOG("%s      Action: %s", pad.c_str(), action->Name);
    }
    for (DMRCP_Device* embedded = device->EmbeddedDevices; embedded != nullptr; embedded = embedded->Next)
        DMRCP_PrintUPnPDevice(indent + 5, embedded);
}

// Null-safe. The cleanup hook runs only for subscribed services; DMRCP_ForgetSubscription runs for
// every service before actions, variables and strings are freed.
void DMRCP_DestructUPnPService(DMRCP_Service* service)
{
    if (service == nullptr)
        return;
    if (service->SubscriptionId != nullptr && DMRCP_ServiceSubscriptionCleanup != nullptr)
        DMRCP_ServiceSubscriptionCleanup(service);
    DMRCP_ForgetSubscription(service);
    DMRCP_Action* action = service->Actions;
    while (action != nullptr) {
        DMRCP_Action* next = action->Next;
        std::free(action->Name);
        std::free(action);
        action = next;
    }
    DMRCP_StateVariable* variable = service->Variables;
    while (variable != nullptr) {
        DMRCP_StateVariable* next = variable->Next;
        freeStateVariable(variable);
        variable = next;
    }
    std::free(service->ServiceType);
    std::free(service->ServiceId);
    std::free(service->ControlURL);
    std::free(service->EventSubURL);
    std::free(service->SCPDURL);
    std::free(service->SubscriptionId);
    std::free(service);
}

// Null-safe. DestroyHook runs first while the device is still intact; then embedded devices are
// freed recursively, followed by services, strings and icons. CustomTags maps a namespace to an
// inner hash tree of text copies: each inner value is freed, then each inner tree, then the outer
// tree.
void DMRCP_DestructUPnPDevice(DMRCP_Device* device)
{
    if (device == nullptr)
        return;
    if (device->DestroyHook != nullptr)
        device->DestroyHook(device);
    DMRCP_Device* embedded = device->EmbeddedDevices;
    while (embedded != nullptr) {
        DMRCP_Device* next = embedded->Next;
        DMRCP_DestructUPnPDevice(embedded);
        embedded = next;
    }
    DMRCP_Service* service = device->Services;
    while (service != nullptr) {
        DMRCP_Service* next = service->Next;
        DMRCP_DestructUPnPService(service);
        service = next;
    }
    for (char* text :
         {device->DeviceType, device->UDN, device->LocationURL, device->PresentationURL, device->FriendlyName,
          device->Manufacturer, device->ManufacturerURL, device->ModelName, device->ModelDescription,
          device->ModelNumber, device->ModelURL, device->InterfaceAddress, device->PendingLocation})
        std::free(text);
    for (int i = 0; i < device->IconCount; ++i) {
        std::free(device->Icons[i].MimeType);
        std::free(device->Icons[i].URL);
    }
    std::free(device->Icons);
    if (device->CustomTags != nullptr) {
        ILibHashTreeEnumerator* en = ILibHashTree_GetEnumerator(device->CustomTags);
        while (ILibHashTree_MoveNext(en) == 0) {
            void* table = nullptr;
            ILibHashTree_GetValue(en, nullptr, nullptr, &table);
            ILibHashTreeEnumerator* inner = ILibHashTree_GetEnumerator(static_cast<ILibHashTree*>(table));
            while (ILibHashTree_MoveNext(inner) == 0) {
                void* text = nullptr;
                ILibHashTree_GetValue(inner, nullptr, nullptr, &text);
                std::free(text);
            }
            ILibHashTree_DestroyEnumerator(inner);
            ILibDestroyHashTree(static_cast<ILibHashTree*>(table));
        }
        ILibHashTree_DestroyEnumerator(en);
        ILibDestroyHashTree(device->CustomTags);
    }
    std::free(device);
}
