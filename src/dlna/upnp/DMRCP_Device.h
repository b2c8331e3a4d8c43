#pragma once

// Device and service descriptions of UPnP devices: one DMRCP_Device record
// per device element (root and embedded), each with its services, and each
// service with the actions and state variables of its SCPD. Texts are
// NUL-terminated copies (malloc) owned by their record; lists run in reverse
// document order. Reference counts, announcement times and SCPD bookkeeping
// belong to the control point that keeps the trees.

#include <cstdint>

struct ILibHashTree;
struct DMRCP_Service;

struct DMRCP_Icon
{
    int Width;
    int Height;
    int Depth;
    char* MimeType;
    char* URL;
};

struct DMRCP_Action
{
    char* Name;
    DMRCP_Action* Next;
};

struct DMRCP_StateVariable
{
    DMRCP_StateVariable* Next;
    DMRCP_Service* Service;
    char* Name;
    char** AllowedValues; // reverse document order
    int AllowedValueCount;
    char* Minimum;
    char* Maximum;
    char* Step;
};

struct DMRCP_Device;

struct DMRCP_Service
{
    int MaxVersion;
    char* ServiceType;
    char* ServiceId;
    char* ControlURL;
    char* EventSubURL;
    char* SCPDURL;
    char* SubscriptionId;
    DMRCP_Action* Actions;
    DMRCP_StateVariable* Variables;
    DMRCP_Device* ParentDevice;
    DMRCP_Service* Next;
};

struct DMRCP_Device
{
    void* ControlPoint;
    char* DeviceType;
    char* UDN; // without "uuid:"
    void (*DestroyHook)(DMRCP_Device* device);
    char* LocationURL;
    DMRCP_Icon* Icons;
    int IconCount;
    char* PresentationURL;
    char* FriendlyName;
    char* Manufacturer;
    char* ManufacturerURL;
    char* ModelName;
    char* ModelDescription;
    char* ModelNumber;
    char* ModelURL;
    int MaxVersion;
    int ScpdError; // 1 an SCPD fetch failed, 5 an SCPD could not be parsed
    int ScpdPending;
    int ReferenceCount;
    int EventReferences;
    char* InterfaceAddress; // dotted local address the description arrived on
    int CacheTime;
    void* Tag;
    int Announced;
    int64_t LastAnnounce;
    char* PendingLocation;
    ILibHashTree* CustomTags; // namespace -> (element name -> text)
    DMRCP_Device* Parent;
    DMRCP_Device* EmbeddedDevices;
    DMRCP_Service* Services;
    DMRCP_Device* Next;
};

// Called for every destroyed service that holds a subscription id, so its
// owner can drop the id and the service's renewal timers first.
extern void (*DMRCP_ServiceSubscriptionCleanup)(DMRCP_Service* service);

// Parses a device description fetched from `location` and arriving on the
// local address `receivingAddress` (network order) into a new tree (*root).
// 1 when it cannot be used: not XML, no device element, a device without a
// UDN, or a URLBase, control, event or SCPD URL on another host than the
// description's.
int DMRCP_ProcessDeviceXML(void* controlPoint, char* buffer, int length, const char* location,
                           uint32_t receivingAddress, int maxAge, DMRCP_Device** root);
// Parses one SCPD into the service; 1 (and the root's ScpdError 5) when it cannot be read.
int DMRCP_ProcessSCPD(char* buffer, int length, DMRCP_Service* service);

DMRCP_Service* DMRCP_GetService(DMRCP_Device* device, const char* serviceType, int length);
DMRCP_Service* DMRCP_GetService_AVTransport(DMRCP_Device* device);
DMRCP_Service* DMRCP_GetService_ConnectionManager(DMRCP_Device* device);
DMRCP_Service* DMRCP_GetService_RenderingControl(DMRCP_Device* device);
// All bits set when the service's SCPD lists the action, else 0.
int DMRCP_HasAction(DMRCP_Service* service, const char* action);
const char* DMRCP_GetCustomTagFromDevice(DMRCP_Device* device, const char* ns, const char* name);
const char* DMRCP_GetCustomXML_X_DLNACAP(DMRCP_Device* device);
const char* DMRCP_GetCustomXML_X_DLNADOC(DMRCP_Device* device);
DMRCP_Device* DMRCP_GetDevice1(DMRCP_Device* device, int index);
int DMRCP_GetDeviceCount(DMRCP_Device* device);
void DMRCP_RemoveServiceFromDevice(DMRCP_Device* device, DMRCP_Service* service);
void DMRCP_PrintUPnPDevice(int indent, DMRCP_Device* device);
void DMRCP_DestructUPnPDevice(DMRCP_Device* device);
void DMRCP_DestructUPnPService(DMRCP_Service* service);
