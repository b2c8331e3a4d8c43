/*
 * Implements the packed upnp:class helpers, the name tables indexed by each class part, and the
 * allocation, reference counting and copying of MediaObject. Class values are split and built with
 * the header's masks and shifts, and the tables map each part's number to its DIDL name. A new
 * object has ReservedRefCount 0, which stands for one owner; CDS_ObjRef_Add raises the count, and
 * CDS_ObjRef_Release destroys the object once it is released at 0. Cloning copies only the fields
 * that the object's class uses.
 */
#include "dlna/cds/CdsObject.h"

#include <cassert>

// Indexed by the two object type bits; 3, with both bits set, maps to the empty name.
const char* const CDS_CLASS_OBJECT_TYPE[4] = {"", "object.container", "object.item", ""};
// Indexes 1-7 name container classes and 8-12 name item classes, matching CDS_MAJOR_AUDIOITEM 8,
// IMAGEITEM 9 and VIDEOITEM 12.
const char* const CDS_CLASS_MAJOR_TYPE[13] = {
    "",
    "album",
    "genre",
    "person",
    "playlistContainer",
    "storageFolder",
    "storageSystem",
    "storageVolume",
    "audioItem",
    "imageItem",
    "playlistItem",
    "textItem",
    "videoItem",
};
// The positions match the CDS_MINOR1 constants: musicAlbum 1, audioBroadcast 7, photo 9,
// videoBroadcast 12.
const char* const CDS_CLASS_MINOR1_TYPE[13] = {
    "",
    "musicAlbum",
    "photoAlbum",
    "movieGenre",
    "musicGenre",
    "musicArtist",
    "audioBook",
    "audioBroadcast",
    "musicTrack",
    "photo",
    "movie",
    "musicVideoClip",
    "videoBroadcast",
};
const char* const CDS_CLASS_MINOR2_TYPE[1] = {""};
const char* const CDS_TRUE_STRINGS[3] = {"1", "true", "yes"};
const char* const CDS_FALSE_STRINGS[3] = {"0", "false", "no"};
const char* const CDS_STORAGEMEDIUM_FORMATS[29] = {
    "UNKNOWN",   "DV",    "MINI-DV", "VHS",    "W-VHS",    "S-VHS",     "D-VHS", "VHSC",     "VIDEO8",     "HI8",
    "CD-ROM",    "CD-DA", "CD-R",    "CD-RW",  "VIDEO-CD", "DV",        "SACD",  "MD-AUDIO", "MD-PICTURE", "DVD-ROM",
    "DVD-VIDEO", "DVD-R", "DVD+RW",  "DVD-RW", "DVD-RAM",  "DVD-AUDIO", "DAT",   "LD",       "HDD",
};

uint32_t CDS_ClassObjectType(uint32_t mediaClass)
{
    return (mediaClass & CDS_CLASS_MASK_OBJECT_TYPE) >> CDS_CLASS_SHIFT_OBJECT_TYPE;
}

uint32_t CDS_ClassMajor(uint32_t mediaClass)
{
    return (mediaClass & CDS_CLASS_MASK_MAJOR) >> CDS_CLASS_SHIFT_MAJOR;
}

uint32_t CDS_ClassMinor1(uint32_t mediaClass)
{
    return (mediaClass & CDS_CLASS_MASK_MINOR1) >> CDS_CLASS_SHIFT_MINOR1;
}

// Each part is masked after shifting, so an out-of-range part is cut to its field. For example,
// major 17 gives 0x4400 & 0x3C00 = 0x0400, which is major 1. CDS_MakeClass(2, 8, 8) gives 0xA200,
// item.audioItem.musicTrack.
uint32_t CDS_MakeClass(uint32_t objectType, uint32_t major, uint32_t minor1)
{
    return ((objectType << CDS_CLASS_SHIFT_OBJECT_TYPE) & CDS_CLASS_MASK_OBJECT_TYPE) |
        ((major << CDS_CLASS_SHIFT_MAJOR) & CDS_CLASS_MASK_MAJOR) |
        ((minor1 << CDS_CLASS_SHIFT_MINOR1) & CDS_CLASS_MASK_MINOR1);
}

MediaObject* CDS_AllocateObject()
{
    return new MediaObject();
}

MediaResource CDS_AllocateResource()
{
    return MediaResource();
}

void CDS_ObjRef_Add(MediaObject* object)
{
    assert(object);
    // The count is changed under the object's own mutex, so adds and releases from different
    // threads do not lose updates.
    std::lock_guard<std::mutex> guard(object->Lock);
    ++object->ReservedRefCount;
}

void CDS_ObjRef_Release(MediaObject* object)
{
    if (!object)
        return;
    int64_t old;
    {
        std::lock_guard<std::mutex> guard(object->Lock);
        // old is the count before the decrement. After one Add the count is 1: the first release
        // sees 1 and keeps the object, and the second sees 0 and destroys it.
        old = object->ReservedRefCount--;
    }
    // The destroy runs after the guard's scope has closed, because the mutex being held is a
    // member of the object about to be deleted.
    if (old <= 0)
        CDS_DestroyObject(object);
}

void CDS_DestroyObject(MediaObject* object)
{
    if (!object)
        return;
    // The check runs only in builds where assert is active.
    assert(object->ServiceObject == nullptr);
    delete object;
}

MediaObject* CDS_CloneMediaObject(const MediaObject* object)
{
    if (!object)
        return nullptr;
    // The clone gets a fresh Lock, ReservedRefCount 0 (a single owner) and MemorySize 0; none of
    // these is copied.
    MediaObject* clone = CDS_AllocateObject();
    clone->MediaClass = object->MediaClass;
    clone->DlnaManaged = object->DlnaManaged;
    clone->Flags = object->Flags;
    clone->TakeOutGroups = object->TakeOutGroups;
    clone->UserValue = object->UserValue;
    clone->ServiceObject = object->ServiceObject;
    clone->ID = object->ID;
    clone->ParentID = object->ParentID;
    clone->Title = object->Title;
    clone->Creator = object->Creator;
    clone->ExtraText = object->ExtraText;

    uint32_t type = CDS_ClassObjectType(object->MediaClass);
    uint32_t major = CDS_ClassMajor(object->MediaClass);
    uint32_t minor1 = CDS_ClassMinor1(object->MediaClass);
    // Item-only and container-only fields are copied only for the matching type, so an item's
    // clone keeps default container fields and the reverse.
    if (type == CDS_OBJECT_TYPE_ITEM) {
        clone->RefID = object->RefID;
    } else if (type == CDS_OBJECT_TYPE_CONTAINER) {
        clone->ChildCount = object->ChildCount;
        clone->IsTunerContainer = object->IsTunerContainer;
        clone->CreateClasses = object->CreateClasses;
        clone->SearchClasses = object->SearchClasses;
    }
    if (major == CDS_MAJOR_AUDIOITEM || major == CDS_MAJOR_IMAGEITEM || major == CDS_MAJOR_VIDEOITEM)
        clone->Date = object->Date;
    if (major == CDS_MAJOR_AUDIOITEM || major == CDS_MAJOR_VIDEOITEM)
        clone->Genres = object->Genres;
    if (major == CDS_MAJOR_AUDIOITEM)
        clone->Albums = object->Albums;
    if (minor1 == CDS_MINOR1_MUSICALBUM || minor1 == CDS_MINOR1_PHOTO)
        clone->MinorTexts = object->MinorTexts;
    if (minor1 == CDS_MINOR1_AUDIOBROADCAST || minor1 == CDS_MINOR1_VIDEOBROADCAST) {
        clone->ChannelName = object->ChannelName;
        clone->ChannelNr = object->ChannelNr;
    }
    // The resources are copied as a whole vector, whatever the class.
    clone->Resources = object->Resources;
    return clone;
}
