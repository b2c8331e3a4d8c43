#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The in-memory media object of DIDL-Lite metadata: an item or a container
// with its Dublin Core, UPnP and DLNA properties and its resources. Objects
// are reference counted: made with one owner, CDS_ObjRef_Add adds one,
// CDS_ObjRef_Release drops one and destroys the object after the last.

// A text that may be absent (absent and empty differ on the wire).
using CdsText = std::optional<std::string>;

// upnp:class packed in 16 bits: object type (bits 14-15), major class (10-13),
// first minor class (6-9), second minor class (0-5, always 0).
constexpr uint32_t CDS_CLASS_MASK_OBJECT_TYPE = 0xC000;
constexpr uint32_t CDS_CLASS_MASK_MAJOR = 0x3C00;
constexpr uint32_t CDS_CLASS_MASK_MINOR1 = 0x03C0;
constexpr uint32_t CDS_CLASS_MASK_MINOR2 = 0x003F;
constexpr int CDS_CLASS_SHIFT_OBJECT_TYPE = 14;
constexpr int CDS_CLASS_SHIFT_MAJOR = 10;
constexpr int CDS_CLASS_SHIFT_MINOR1 = 6;

constexpr uint32_t CDS_OBJECT_TYPE_CONTAINER = 1;
constexpr uint32_t CDS_OBJECT_TYPE_ITEM = 2;
constexpr uint32_t CDS_MAJOR_AUDIOITEM = 8;
constexpr uint32_t CDS_MAJOR_IMAGEITEM = 9;
constexpr uint32_t CDS_MAJOR_VIDEOITEM = 12;
constexpr uint32_t CDS_MINOR1_MUSICALBUM = 1;
constexpr uint32_t CDS_MINOR1_AUDIOBROADCAST = 7;
constexpr uint32_t CDS_MINOR1_PHOTO = 9;
constexpr uint32_t CDS_MINOR1_VIDEOBROADCAST = 12;
constexpr uint32_t CDS_CLASS_TABLE_MAX = 12;

constexpr uint32_t CDS_OBJPROP_FLAGS_RESTRICTED = 0x1;
constexpr uint32_t CDS_OBJPROP_FLAGS_SEARCHABLE = 0x2;

// Names by index; index 0 is the empty name.
extern const char* const CDS_CLASS_OBJECT_TYPE[4];
extern const char* const CDS_CLASS_MAJOR_TYPE[13];
extern const char* const CDS_CLASS_MINOR1_TYPE[13];
extern const char* const CDS_CLASS_MINOR2_TYPE[1];
extern const char* const CDS_TRUE_STRINGS[3];
extern const char* const CDS_FALSE_STRINGS[3];
extern const char* const CDS_STORAGEMEDIUM_FORMATS[29];

uint32_t CDS_ClassObjectType(uint32_t mediaClass);
uint32_t CDS_ClassMajor(uint32_t mediaClass);
uint32_t CDS_ClassMinor1(uint32_t mediaClass);
uint32_t CDS_MakeClass(uint32_t objectType, uint32_t major, uint32_t minor1);

struct CdsClassEntry
{
    int IncludeDerived = 0;
    uint32_t MediaClass = 0;
};

// Numbers are -1 when absent; ResumeUpload is 0 or 1.
struct MediaResource
{
    CdsText Value;
    CdsText ProtocolInfo;
    CdsText ImportUri;
    CdsText IfoFileUri;
    CdsText ImportIfoFileUri;
    int ResolutionX = -1;
    int ResolutionY = -1;
    int Duration = -1;
    int Bitrate = -1;
    int ColorDepth = -1;
    int64_t Size = -1;
    int BitsPerSample = -1;
    int SampleFrequency = -1;
    int NrAudioChannels = -1;
    CdsText Protection;
    int TrackTotal = -1;
    int ResumeUpload = 0;
    int UploadedSize = -1;
};

struct MediaObject
{
    CdsText ID;
    CdsText ParentID;
    CdsText Title;
    CdsText Creator;
    uint32_t MediaClass = 0;
    uint32_t Flags = 0;
    // Must be empty when the object is destroyed; nothing here sets it.
    void* ServiceObject = nullptr;
    uint64_t MemorySize = 0;
    // Extra references beyond the first owner.
    int64_t ReservedRefCount = 0;
    std::mutex Lock;
    uint32_t DlnaManaged = 0;
    std::vector<std::string> TakeOutGroups;
    // Item.
    CdsText RefID;
    // Container.
    int ChildCount = 0;
    int IsTunerContainer = 0;
    std::vector<CdsClassEntry> CreateClasses;
    std::vector<CdsClassEntry> SearchClasses;
    // Audio, image and video items; 0 = none.
    time_t Date = 0;
    // Audio and video items.
    std::vector<std::string> Genres;
    // Audio items.
    std::vector<std::string> Albums;
    // Genres of a music album, albums of a photo.
    std::vector<std::string> MinorTexts;
    // Audio and video broadcasts; ChannelNr below 0 = none.
    CdsText ChannelName;
    int ChannelNr = 0;
    std::vector<MediaResource> Resources;
    std::string ExtraText;
    uint64_t UserValue = 0;
};

MediaObject* CDS_AllocateObject();
MediaResource CDS_AllocateResource();
void CDS_ObjRef_Add(MediaObject* object);
void CDS_ObjRef_Release(MediaObject* object);
// Only after the last release.
void CDS_DestroyObject(MediaObject* object);
MediaObject* CDS_CloneMediaObject(const MediaObject* object);
