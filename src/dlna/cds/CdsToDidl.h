#pragma once

#include "dlna/cds/CdsObject.h"

#include <cstdint>
#include <string>

// The DIDL-Lite writer and the filter of optional properties.

// Filter bits: the optional properties to write. Title, class, id, parentID,
// restricted and refID are always written.
constexpr uint32_t CdsFilter_Creator = 1u << 0;
constexpr uint32_t CdsFilter_ChildCount = 1u << 1;
constexpr uint32_t CdsFilter_Searchable = 1u << 2;
constexpr uint32_t CdsFilter_Album = 1u << 3;
constexpr uint32_t CdsFilter_Genre = 1u << 4;
constexpr uint32_t CdsFilter_Res = 1u << 5;
constexpr uint32_t CdsFilter_ResResolution = 1u << 6;
constexpr uint32_t CdsFilter_ResDuration = 1u << 7;
constexpr uint32_t CdsFilter_ResBitrate = 1u << 8;
constexpr uint32_t CdsFilter_ResColorDepth = 1u << 9;
constexpr uint32_t CdsFilter_ResSize = 1u << 10;
constexpr uint32_t CdsFilter_ResBitsPerSample = 1u << 11;
constexpr uint32_t CdsFilter_ResSampleFrequency = 1u << 12;
constexpr uint32_t CdsFilter_ResNrAudioChannels = 1u << 13;
constexpr uint32_t CdsFilter_ResProtection = 1u << 14;
constexpr uint32_t CdsFilter_ResImportUri = 1u << 15;
constexpr uint32_t CdsFilter_ResIfoFileUri = 1u << 16;
constexpr uint32_t CdsFilter_ResImportIfoFileUri = 1u << 17;
constexpr uint32_t CdsFilter_ResResumeUpload = 1u << 18;
constexpr uint32_t CdsFilter_ResUploadedSize = 1u << 19;
constexpr uint32_t CdsFilter_ResTrackTotal = 1u << 20;
constexpr uint32_t CdsFilter_ChannelName = 1u << 21;
constexpr uint32_t CdsFilter_ChannelNr = 1u << 22;
constexpr uint32_t CdsFilter_Date = 1u << 23;
constexpr uint32_t CdsFilter_DlnaManaged = 1u << 24;
constexpr uint32_t CdsFilter_DlnaContainerType = 1u << 25;
constexpr uint32_t CdsFilter_TakeOut = 1u << 26;
constexpr uint32_t CdsFilter_CreateClass = 1u << 27;
constexpr uint32_t CdsFilter_SearchClass = 1u << 28;
constexpr uint32_t CdsFilter_AllIp = 1u << 29;
constexpr uint32_t CdsFilter_All = 0xDFFFFFFFu;
constexpr uint32_t CdsFilter_DlnaElements = 0x051D0000u;

// Writer errors, given through outLength with an empty text.
constexpr int CDS_ERROR_CLASS_ZERO = -1;
constexpr int CDS_ERROR_OBJECT_TYPE = -2;
constexpr int CDS_ERROR_MAJOR = -3;
constexpr int CDS_ERROR_MINOR1 = -4;

extern const char CDS_NAMESPACE_DC[];
extern const char CDS_NAMESPACE_UPNP[];
extern const char CDS_NAMESPACE_DIDL[];
extern const char CDS_NAMESPACE_DLNA[];

// The object as DIDL-Lite with all markup escaped, so the whole text can
// stand as an XML element's value. Values are escaped twice, or once with
// singleEscaping. outLength (optional) gets the length or a negative error.
std::string CDS_SerializeObjectToDidl(const MediaObject* object, int singleEscaping, uint32_t filter, int withEnvelope,
                                      int* outLength);
// The same text with one level of escaping removed.
std::string CDS_SerializeObjectToDidlUnescaped(const MediaObject* object, int singleEscaping, uint32_t filter,
                                               int withEnvelope, int* outLength);

// The class as text ("object.item.videoItem.movie").
std::string CDS_ClassToText(uint32_t mediaClass);

uint32_t CDS_ConvertCsvStringToBitString(const char* filter);
std::string CDS_ConvertBitStringToCsvString(uint32_t filter);
int CDS_GetCsvLengthFromBitString(uint32_t filter);
int CDS_FilterContainsDlnaElements(uint32_t filter);
