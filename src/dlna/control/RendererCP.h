#pragma once

#include "dlna/cds/CdsObject.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The renderer control layer's model of playable renderers: one record per
// renderer with its first connection, kept current from the renderer's
// LastChange events, and the arithmetic and texts of its actions.

struct DMRCP_Device;
struct DMRCP_Service;
struct AVRenderer;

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
    // The first connection; the layer keeps only the one made at discovery.
    AVRendererConnection Connection;
    // Guards the connection's texts against the controller's copies.
    std::mutex Lock;
};

// Volume in percent of the renderer's range, as a byte; a range without
// width gives 0.
uint8_t RCP_VolumePercent(int value, int minimum, int maximum);
// The DesiredVolume of a SetVolume: min + (max - min) * percent / 100, as an
// unsigned 16-bit value; percent is clamped to 0..100.
uint16_t RCP_DesiredVolume(int percent, int minimum, int maximum);
// "%.2d:%.2d:%.2d" of the seconds, for a Seek in REL_TIME.
std::string RCP_SeekTarget(int seconds);
// "h:m:s[.f]" with exactly three parts to seconds (each part a decimal
// prefix); any other form gives 0.
int RCP_DurationSeconds(const char* text);

// Applies an AVTransport or RenderingControl LastChange value to the
// renderer's connection whose InstanceID it names. True when something
// changed. Not well-formed values and unknown names change nothing.
bool RCP_ProcessAVTEvent(AVRenderer& renderer, const std::string& lastChange);
bool RCP_ProcessRCSEvent(AVRenderer& renderer, const std::string& lastChange);
