#pragma once

#include <string>
#include <utility>
#include <vector>

// A protocolInfo text ("protocol:network:contentFormat:additionalInfo") as a
// record with the DLNA parameters of its fourth field typed. Parse never
// fails: unreadable parts keep their defaults.
struct DLNAProtocolInfo
{
    enum ProtocolKind { PROTOCOL_OTHER = 0, PROTOCOL_HTTP_GET = 1, PROTOCOL_RTSP_RTP_UDP = 2, PROTOCOL_ANY = 3 };

    int SupportsTimeBasedSeek = 0;
    int SupportsByteBasedSeek = 0;
    bool HasProfile = false;
    std::string Profile;
    bool HasContentFormat = false;
    std::string ContentFormat;
    bool HasAdditionalInfo = false;
    std::string AdditionalInfo;
    std::vector<std::string> SupportedPlaySpeeds;
    int SupportedPlaySpeedsCount = 0;
    int IsConvertedContent = 0;
    int Protocol = PROTOCOL_OTHER;
    int IsPlaySingleUri = 0;
    int SenderPaced = 0;
    int LimitedTimeSeek = 0;
    int LimitedByteSeek = 0;
    int PlayContainer = 0;
    int S0Increasing = 0;
    int SNIncreasing = 0;
    int RtspPause = 0;
    int ConnectionStalling = 0;
    int StreamingTransfer = 0;
    int InteractiveTransfer = 0;
    int BackgroundTransfer = 0;
    int MaxSpeedMajor = 0;
    int MaxSpeedMinor = 0;
    int DlnaMajorVersion = 1;
    int DlnaMinorVersion = 0;
    // Every name=value pair of the fourth field in the order met; names are
    // looked up without case.
    std::vector<std::pair<std::string, std::string>> NameValuePairs;
};

// The caller owns the record and frees it with DLNAProtocolInfo_Destruct.
DLNAProtocolInfo* DLNAProtocolInfo_Parse(const char* text, int length);
void DLNAProtocolInfo_Destruct(DLNAProtocolInfo* info);
std::string DLNAProtocolInfo_Serialize(const DLNAProtocolInfo* info);
// 1 when the two describe compatible content, else 0.
int DLNAProtocolInfo_IsMatch(const DLNAProtocolInfo* a, const DLNAProtocolInfo* b);
// The value stays owned by the record; null when the name is absent.
const char* DLNAProtocolInfo_GetNameValuePair_Value(const DLNAProtocolInfo* info, const char* name);

// Reads at most the first 8 characters of the text in the given base.
unsigned long DLNA_StringToLong(int base, const char* text, int length);
// Upper-case hexadecimal, padded with zeros or cut to its last `width` digits.
std::string DLNA_LongToString(long value, int width);
long DLNA_Bits(long value);
void DLNA_GetContentInfo();
