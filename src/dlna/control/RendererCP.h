#pragma once

#include "dlna/cds/CdsObject.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The renderer control layer's model of playable renderers: one record per
// renderer with its first connection, kept current from the renderer's
// LastChange events, and the arithmetic and texts of its actions.

struct DMRCP_Device;
struct DMRCP_Service;
struct AVRenderer;
struct AVRendererConnection;
struct RCPToken;

// The request behind a connection being set up: who asked, and the tag
// handed back with the result.
struct RCP_ConnectionRequest
{
    AVRenderer* Renderer = nullptr;
    AVRendererConnection* Connection = nullptr;
    void* Tag = nullptr;
};

// The "value outside the table" text of transport status and media.
extern const char RCP_INVALID[];
extern const char* const RCP_PlayStateTable[7];
extern const char* const RCP_PlayModeTable[7];

// Index of the text in the table (whole texts, with case), or -1.
int RCP_PlayStateIndex(const char* text);
// The bit of a play mode; a value outside the table gives bit 31.
uint32_t RCP_PlayModeBit(const char* text);

struct AVRendererConnection
{
    AVRenderer* Renderer = nullptr;
    int ConnectionID = 0;
    int AVTransportID = 0;
    int RenderingControlID = 0;
    std::string ProtocolInfo;
    std::string AVTransportURI;
    std::string CurrentTrackURI;
    std::string TransportStatus = RCP_INVALID;
    int NumberOfTracks = 0;
    int CurrentTrack = 0;
    int TransportState = -1;
    uint32_t CurrentPlayMode = 0;
    int TrackDuration = 0;
    // At most this many characters of the event's text are kept.
    static constexpr size_t kRelativeTimeMax = 31;
    std::string RelativeTimePosition;
    MediaObject* TrackMetaData = nullptr;
    std::vector<std::string> Channels;
    std::vector<uint8_t> Volumes;
    std::vector<int> Mutes;
    std::vector<std::string> PlayMedia;
    std::vector<std::string> RecordMedia;
    int FailedStep = 0;
    // List links of the renderer's Connections.
    AVRendererConnection* Next = nullptr;
    AVRendererConnection* Previous = nullptr;
    // What runs when the state fetch running on the connection ends.
    void (*NextStep)(AVRendererConnection* connection) = nullptr;
    // Owned; the request that started the running sequence.
    RCP_ConnectionRequest* PendingRequest = nullptr;
    void* Tag = nullptr;

    AVRendererConnection() = default;
    AVRendererConnection(const AVRendererConnection&) = delete;
    AVRendererConnection& operator=(const AVRendererConnection&) = delete;
    ~AVRendererConnection();
};

struct AVRenderer
{
    DMRCP_Device* UPnPDevice = nullptr;
    DMRCP_Service* AVTransport = nullptr;
    DMRCP_Service* ConnectionManager = nullptr;
    DMRCP_Service* RenderingControl = nullptr;
    std::string FriendlyName;
    int Reported = 0;
    std::vector<std::string> TransportStatusValues;
    std::vector<std::string> PlaybackStorageMedium;
    std::vector<std::string> RecordStorageMedium;
    uint32_t PlayModes = 0;
    // The volume range of RenderingControl's "Volume" variable.
    int MinVolume = 0;
    int MaxVolume = 100;
    // The connection made at discovery (ID 0), which playback uses. It is
    // part of this record: removing it from Connections never frees it.
    AVRendererConnection Connection;
    // Guards the connection's texts against the controller's copies.
    std::mutex Lock;

    RCPToken* CP = nullptr;
    // The renderer's connections, newest first; heap records except Connection.
    AVRendererConnection* Connections = nullptr;
    // Connections whose state is being fetched before they join the list.
    std::set<AVRendererConnection*> Preparing;
    // Under the layer's Lock: PrepareForConnection requests in flight, and
    // the last CurrentConnectionIDs value that arrived meanwhile.
    int PendingPrepares = 0;
    bool HasDeferredConnectionIDs = false;
    std::string DeferredConnectionIDs;
    // Decimal texts of the IDs whose connection is being set up.
    std::set<std::string> PendingConnectionIDs;
    // Sink protocolInfo entries (only the protocol-info discovery fills them).
    std::vector<std::string> ProtocolInfo;
    int SupportsPrepareForConnection = 0;
    void (*ConnectionAdded)(AVRenderer* renderer, AVRendererConnection* connection, int error, void* tag) = nullptr;
    void (*ConnectionRemoved)(AVRenderer* renderer, AVRendererConnection* connection) = nullptr;

    AVRenderer() = default;
    AVRenderer(const AVRenderer&) = delete;
    AVRenderer& operator=(const AVRenderer&) = delete;
    ~AVRenderer();
};

// Links the connection in at the head of the renderer's list.
void RCP_LinkConnection(AVRenderer* renderer, AVRendererConnection* connection);
// Takes the connection out of the renderer's list (nothing when not in it).
void RCP_UnlinkConnection(AVRenderer* renderer, AVRendererConnection* connection);
// The connection of that ID in the list, or none.
AVRendererConnection* RCP_FindConnection(AVRenderer* renderer, int connectionId);

// Most IDs a CurrentConnectionIDs list may hold.
constexpr size_t RCP_MAX_CONNECTION_IDS = 64;
// Reads a comma-separated list of connection IDs: each item plain decimal
// digits (spaces around it allowed, empty items skipped) within int range.
// False, with `ids` empty, for anything else or more than the maximum.
bool RCP_ParseConnectionIDs(const std::string& text, std::vector<int>& ids);

// Volume in percent of the renderer's range, as a byte; a range without
// width gives 0.
uint8_t RCP_VolumePercent(int value, int minimum, int maximum);
// The DesiredVolume of a SetVolume: min + (max - min) * percent / 100, as an
// unsigned 16-bit value; percent is clamped to 0..100.
uint16_t RCP_DesiredVolume(int percent, int minimum, int maximum);
// "%.2d:%.2d:%.2d" of the seconds, for a Seek in REL_TIME.
std::string RCP_SeekTarget(int seconds);
// "h:m:s[.f]" with exactly three parts to seconds (each part a decimal
// prefix); any other form, or a total beyond int, gives 0.
int RCP_DurationSeconds(const char* text);

// Applies an AVTransport or RenderingControl LastChange value to the
// renderer's connection whose InstanceID it names. True when something
// changed. Not well-formed values and unknown names change nothing.
bool RCP_ProcessAVTEvent(AVRenderer& renderer, const std::string& lastChange);
bool RCP_ProcessRCSEvent(AVRenderer& renderer, const std::string& lastChange);
