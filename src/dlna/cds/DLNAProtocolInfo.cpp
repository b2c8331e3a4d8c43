/*
 * Turns a protocolInfo text into a DLNAProtocolInfo record and back, and compares two records.
 * Parse splits the text on colons and sets the protocol kind and content format. It then splits
 * the fourth field on semicolons and equals signs, keeps every pair in order, and hands each pair
 * to ApplyPair, which types the known DLNA.ORG parameters. Serialize rebuilds the fourth field
 * from the typed members first and then appends the unknown pairs, so the known parameters are
 * regenerated rather than copied. The number helpers read and write the binary and hexadecimal
 * fields used in both directions.
 */
#include "dlna/cds/DLNAProtocolInfo.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace
{

// DLNA numbers are read from at most this many leading characters.
constexpr int kNumberDigits = 8;
// DLNA.ORG_FLAGS: eight hexadecimal digits of primary flags, then 24 reserved.
constexpr unsigned long kFlagSenderPaced = 1ul << 31;
constexpr unsigned long kFlagLimitedTimeSeek = 1ul << 30;
constexpr unsigned long kFlagLimitedByteSeek = 1ul << 29;
constexpr unsigned long kFlagPlayContainer = 1ul << 28;
constexpr unsigned long kFlagS0Increasing = 1ul << 27;
constexpr unsigned long kFlagSNIncreasing = 1ul << 26;
constexpr unsigned long kFlagRtspPause = 1ul << 25;
constexpr unsigned long kFlagStreamingTransfer = 1ul << 24;
constexpr unsigned long kFlagInteractiveTransfer = 1ul << 23;
constexpr unsigned long kFlagBackgroundTransfer = 1ul << 22;
constexpr unsigned long kFlagConnectionStalling = 1ul << 21;
constexpr unsigned long kFlagDlnaV15 = 1ul << 20;

// These names are compared with exact case, both when a parsed pair is applied and when Serialize
// skips pairs it has already regenerated.
const char kPN[] = "DLNA.ORG_PN";
const char kOP[] = "DLNA.ORG_OP";
const char kPS[] = "DLNA.ORG_PS";
const char kCI[] = "DLNA.ORG_CI";
const char kFLAGS[] = "DLNA.ORG_FLAGS";
const char kMAXSP[] = "DLNA.ORG_MAXSP";

// Always returns at least one part: an empty text gives one empty part, "a,,b" gives "a", "" and
// "b", and a trailing delimiter adds a trailing empty part.
std::vector<std::string> Split(const std::string& text, char delimiter)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(delimiter, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

unsigned long ReadNumber(int base, const std::string& text)
{
    return DLNA_StringToLong(base, text.c_str(), static_cast<int>(text.size()));
}

// True for 1.5 and any later version. The record starts at 1.0, so during a parse only the version
// bit of DLNA.ORG_FLAGS can make this hold.
bool IsVersion15OrAbove(const DLNAProtocolInfo& info)
{
    return info.DlnaMajorVersion > 1 || (info.DlnaMajorVersion == 1 && info.DlnaMinorVersion >= 5);
}

// The OP branch reads Protocol, so Parse must set the protocol kind before any pair is applied.
// With a one-field text the kind stays PROTOCOL_OTHER and OP is ignored.
void ApplyPair(DLNAProtocolInfo& info, const std::string& name, const std::string& value)
{
    if (name == kPN) {
        info.HasProfile = true;
        info.Profile = value;
    } else if (name == kOP) {
        // Read as binary. For http-get, "10" gives 2, so time-based seek is 1 and byte-based seek
        // is 0. For rtsp-rtp-udp only the low bit counts, as time-based seek.
        unsigned long v = ReadNumber(2, value);
        if (info.Protocol == DLNAProtocolInfo::PROTOCOL_HTTP_GET) {
            info.SupportsTimeBasedSeek = (v >> 1) & 1;
            info.SupportsByteBasedSeek = v & 1;
        } else if (info.Protocol == DLNAProtocolInfo::PROTOCOL_RTSP_RTP_UDP) {
            info.SupportsTimeBasedSeek = v & 1;
        }
    } else if (name == kPS) {
        info.SupportedPlaySpeeds = Split(value, ',');
        info.SupportedPlaySpeedsCount = static_cast<int>(info.SupportedPlaySpeeds.size());
    } else if (name == kCI) {
        info.IsConvertedContent = static_cast<int>(ReadNumber(2, value));
    } else if (name == kFLAGS) {
        // Only the first eight hexadecimal digits are read. "01700000" followed by 24 zeros gives
        // 0x01700000, which sets bit 20 (version 1.5), streaming transfer (bit 24), background
        // transfer (bit 22) and connection stalling (bit 21).
        unsigned long f = ReadNumber(16, value);
        if (f & kFlagDlnaV15) {
            info.DlnaMajorVersion = 1;
            info.DlnaMinorVersion = 5;
        }
        // Primary flags are taken only at version 1.5 or above, and only after the version bit
        // above has had its chance to raise the version.
        if (IsVersion15OrAbove(info)) {
            info.SenderPaced = (f & kFlagSenderPaced) != 0;
            info.LimitedTimeSeek = (f & kFlagLimitedTimeSeek) != 0;
            info.LimitedByteSeek = (f & kFlagLimitedByteSeek) != 0;
            info.PlayContainer = (f & kFlagPlayContainer) != 0;
            info.S0Increasing = (f & kFlagS0Increasing) != 0;
            info.SNIncreasing = (f & kFlagSNIncreasing) != 0;
            info.RtspPause = (f & kFlagRtspPause) != 0;
            info.StreamingTransfer = (f & kFlagStreamingTransfer) != 0;
            info.InteractiveTransfer = (f & kFlagInteractiveTransfer) != 0;
            info.BackgroundTransfer = (f & kFlagBackgroundTransfer) != 0;
        }
        info.ConnectionStalling = (f & kFlagConnectionStalling) != 0;
    } else if (name == kMAXSP) {
        // "2.5" gives major 2 and minor 5. "2" sets only the major. Text with more than one dot
        // leaves the minor as it was.
        std::vector<std::string> parts = Split(value, '.');
        info.MaxSpeedMajor = static_cast<int>(ReadNumber(10, parts[0]));
        if (parts.size() == 2)
            info.MaxSpeedMinor = static_cast<int>(ReadNumber(10, parts[1]));
    }
}

} // namespace

unsigned long DLNA_StringToLong(int base, const char* text, int length)
{
    if (!text || length <= 0)
        return 0;
    // The copy limits strtoul to eight characters and hands it a terminated string even when text
    // is not terminated at length. Unreadable text yields 0.
    std::string head(text, static_cast<size_t>(length < kNumberDigits ? length : kNumberDigits));
    return strtoul(head.c_str(), nullptr, base);
}

// 255 with width 4 gives "00FF", 0x12345 with width 2 gives "45", and width 0 gives an empty
// string. Negative values print as their unsigned bit pattern.
std::string DLNA_LongToString(long value, int width)
{
    char buffer[64] = {};
    snprintf(buffer, sizeof buffer, "%lX", static_cast<unsigned long>(value));
    std::string text(buffer);
    if (width < 0)
        width = 0;
    if (width > 63)
        width = 63;
    size_t w = static_cast<size_t>(width);
    if (text.size() < w)
        text.insert(0, w - text.size(), '0');
    else if (text.size() > w)
        text = text.substr(text.size() - w);
    return text;
}

long DLNA_Bits(long value)
{
    return value;
}

void DLNA_GetContentInfo()
{
}

// Always returns a new record, even for null, empty or malformed text; the caller frees it with
// DLNAProtocolInfo_Destruct.
DLNAProtocolInfo* DLNAProtocolInfo_Parse(const char* text, int length)
{
    DLNAProtocolInfo* info = new DLNAProtocolInfo();
    if (!text || length <= 0)
        return info;
    std::vector<std::string> fields = Split(std::string(text, static_cast<size_t>(length)), ':');
    std::string fourth;
    // The network field is not read. An unrecognised protocol keeps PROTOCOL_OTHER, but the
    // content format and pairs are still read.
    if (fields.size() == 4) {
        const std::string& protocol = fields[0];
        if (protocol == "*") {
            info->Protocol = DLNAProtocolInfo::PROTOCOL_ANY;
        } else if (protocol == "http-get") {
            info->Protocol = DLNAProtocolInfo::PROTOCOL_HTTP_GET;
        } else if (protocol == "rtsp-rtp-udp") {
            info->Protocol = DLNAProtocolInfo::PROTOCOL_RTSP_RTP_UDP;
        } else if (protocol == "playsingle-http-get") {
            info->Protocol = DLNAProtocolInfo::PROTOCOL_HTTP_GET;
            info->IsPlaySingleUri = 1;
        } else if (protocol == "playsingle-rtsp-rtp-udp") {
            info->Protocol = DLNAProtocolInfo::PROTOCOL_RTSP_RTP_UDP;
            info->IsPlaySingleUri = 1;
        }
        info->HasContentFormat = true;
        info->ContentFormat = fields[2];
        info->HasAdditionalInfo = true;
        info->AdditionalInfo = fields[3];
        fourth = fields[3];
    } else if (fields.size() == 1) {
        fourth = fields[0];
    } else {
        return info;
    }

    // Stops at the first empty piece, so a trailing ';' ends the loop and any pairs after ";;" are
    // dropped.
    for (const std::string& piece : Split(fourth, ';')) {
        if (piece.empty())
            break;
        // A piece without '=' gives its name as both name and value. With several '=' signs, the
        // value is the text after the last one.
        std::vector<std::string> nameValue = Split(piece, '=');
        const std::string& name = nameValue.front();
        const std::string& value = nameValue.back();
        info->NameValuePairs.emplace_back(name, value);
        ApplyPair(*info, name, value);
    }
    return info;
}

void DLNAProtocolInfo_Destruct(DLNAProtocolInfo* info)
{
    delete info;
}

std::string DLNAProtocolInfo_Serialize(const DLNAProtocolInfo* info)
{
    if (!info)
        return std::string();
    std::string out;
    char piece[96];
    // PROTOCOL_OTHER and PROTOCOL_ANY write no protocol name, so the text then starts with ":*:".
    // The network field is always "*".
    if (info->Protocol == DLNAProtocolInfo::PROTOCOL_HTTP_GET)
        out += "http-get";
    else if (info->Protocol == DLNAProtocolInfo::PROTOCOL_RTSP_RTP_UDP)
        out += "rtsp-rtp-udp";
    out += ":*:";
    out += info->ContentFormat;
    out += ":";
    if (info->HasProfile)
        out += std::string(kPN) + "=" + info->Profile + ";";
    // Written as two binary digits, the reverse of ApplyPair. For http-get these are time seek
    // then byte seek. For rtsp-rtp-udp the first digit is 0 and the second is time seek.
    if (info->Protocol == DLNAProtocolInfo::PROTOCOL_HTTP_GET) {
        snprintf(piece, sizeof piece, "DLNA.ORG_OP=%d%d;", info->SupportsTimeBasedSeek, info->SupportsByteBasedSeek);
        out += piece;
    } else if (info->Protocol == DLNAProtocolInfo::PROTOCOL_RTSP_RTP_UDP) {
        snprintf(piece, sizeof piece, "DLNA.ORG_OP=0%d;", info->SupportsTimeBasedSeek);
        out += piece;
    }
    if (!info->SupportedPlaySpeeds.empty()) {
        out += "DLNA.ORG_PS=";
        for (size_t i = 0; i < info->SupportedPlaySpeeds.size(); ++i) {
            if (i)
                out += ",";
            out += info->SupportedPlaySpeeds[i];
        }
        out += ";";
    }
    if (info->IsConvertedContent != 0)
        out += "DLNA.ORG_CI=1;";
    // Written when either part is nonzero: major 2 and minor 0 gives "DLNA.ORG_MAXSP=2.0;".
    if (info->MaxSpeedMajor + info->MaxSpeedMinor != 0) {
        snprintf(piece, sizeof piece, "DLNA.ORG_MAXSP=%d.%d;", info->MaxSpeedMajor, info->MaxSpeedMinor);
        out += piece;
    }
    // Flags are built only for version 1.x. The version bit needs exactly 1.5, while the other
    // flags need minor 5 or above.
    unsigned long flags = 0;
    if (info->DlnaMajorVersion == 1) {
        if (info->DlnaMinorVersion == 5)
            flags |= kFlagDlnaV15;
        if (info->DlnaMinorVersion > 4) {
            if (info->SenderPaced)
                flags |= kFlagSenderPaced;
            if (info->LimitedTimeSeek)
                flags |= kFlagLimitedTimeSeek;
            if (info->LimitedByteSeek)
                flags |= kFlagLimitedByteSeek;
            if (info->PlayContainer)
                flags |= kFlagPlayContainer;
            if (info->S0Increasing)
                flags |= kFlagS0Increasing;
            if (info->SNIncreasing)
                flags |= kFlagSNIncreasing;
            if (info->RtspPause)
                flags |= kFlagRtspPause;
            if (info->StreamingTransfer)
                flags |= kFlagStreamingTransfer;
            if (info->InteractiveTransfer)
                flags |= kFlagInteractiveTransfer;
            if (info->BackgroundTransfer)
                flags |= kFlagBackgroundTransfer;
            if (info->ConnectionStalling)
                flags |= kFlagConnectionStalling;
        }
    }
    // Always written: eight upper-case hexadecimal digits of flags, then 24 zeros for the reserved
    // part.
    snprintf(piece, sizeof piece, "DLNA.ORG_FLAGS=%08lX%024d;", flags, 0);
    out += piece;
    // Pairs already regenerated above are skipped so they appear once. The rest keep their parsed
    // order.
    for (const auto& pair : info->NameValuePairs) {
        const std::string& name = pair.first;
        if (name == kPN || name == kOP || name == kPS || name == kCI || name == kFLAGS || name == kMAXSP)
            continue;
        out += name + "=" + pair.second + ";";
    }
    if (!out.empty() && out.back() == ';')
        out.pop_back();
    return out;
}

int DLNAProtocolInfo_IsMatch(const DLNAProtocolInfo* a, const DLNAProtocolInfo* b)
{
    if (!a || !b)
        return 0;
    // PROTOCOL_ANY on either side matches any protocol. A null argument gives 0.
    if (a->Protocol != DLNAProtocolInfo::PROTOCOL_ANY && b->Protocol != DLNAProtocolInfo::PROTOCOL_ANY &&
        a->Protocol != b->Protocol)
        return 0;
    if (strcasecmp(a->ContentFormat.c_str(), b->ContentFormat.c_str()) != 0)
        return 0;
    // Profiles decide only when both records have one. Otherwise a content format equal without
    // case is enough.
    if (a->HasProfile && b->HasProfile)
        return strcasecmp(a->Profile.c_str(), b->Profile.c_str()) == 0 ? 1 : 0;
    return 1;
}

// Returns the first pair with that name, compared without case.
const char* DLNAProtocolInfo_GetNameValuePair_Value(const DLNAProtocolInfo* info, const char* name)
{
    if (!info || !name)
        return nullptr;
    for (const auto& pair : info->NameValuePairs) {
        if (strcasecmp(pair.first.c_str(), name) == 0)
            return pair.second.c_str();
    }
    return nullptr;
}
