/*
 * Turns a MediaObject into DIDL-Lite text, and converts property filters between comma-separated
 * names and bit masks. CDS_SerializeObjectToDidl checks the classes first, then drives a
 * DidlWriter that appends markup already in escaped form (&lt;, &gt;, &quot;) and escapes values
 * once more to match. The filter bits decide which optional elements and res attributes appear.
 * CDS_SerializeObjectToDidlUnescaped removes one level of escaping from that output. Reading and
 * writing filter names use separate tables, so some names, such as dc:date, can be read but are
 * never written.
 */
#include "dlna/cds/CdsToDidl.h"

#include "dlna/upnp/ILibParsers.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

const char CDS_NAMESPACE_DC[] = "http://purl.org/dc/elements/1.1/";
const char CDS_NAMESPACE_UPNP[] = "urn:schemas-upnp-org:metadata-1-0/upnp/";
const char CDS_NAMESPACE_DIDL[] = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
const char CDS_NAMESPACE_DLNA[] = "urn:schemas-dlna-org:metadata-1-0/";

namespace
{

// The buffer is sized from ILibXmlEscapeLength plus one character, then cut to the count that
// ILibXmlEscape returns, so the string holds no trailing filler.
std::string XmlEscape(const std::string& text)
{
    std::string out(static_cast<size_t>(ILibXmlEscapeLength(text.c_str())) + 1, '\0');
    int written = ILibXmlEscape(&out[0], text.c_str());
    out.resize(static_cast<size_t>(written));
    return out;
}

// Collects the output in one string; each method only appends, so elements appear in call order.
class DidlWriter
{
public:
    DidlWriter(bool singleEscaping) : m_single(singleEscaping) { }

    void Raw(const char* text) { m_out += text; }
    void Raw(const std::string& text) { m_out += text; }
    // The value is passed as long long, so every format given here must use %lld for it. Output
    // longer than 63 characters is cut off by snprintf.
    void Format(const char* format, long long value)
    {
        char piece[64];
        snprintf(piece, sizeof piece, format, value);
        m_out += piece;
    }
    // A value inside escaped markup: escaped once more than the markup.
    void Value(const std::string& text)
    {
        std::string once = XmlEscape(text);
        m_out += m_single ? once : XmlEscape(once);
    }
    // Each element starts on a new CRLF line, and its value goes through Value.
    void Element(const char* name, const std::string& value)
    {
        m_out += "\r\n&lt;";
        m_out += name;
        m_out += "&gt;";
        Value(value);
        m_out += "&lt;/";
        m_out += name;
        m_out += "&gt;";
    }
    // Returns a mutable reference, so the caller can move the finished text out without copying
    // it.
    std::string& Text() { return m_out; }

private:
    bool m_single;
    std::string m_out;
};

// Returns 0 when the class can be written, else the first failed check, in this order: zero,
// object type, major, minor1. For example, 0xC000 has type 3 and gives CDS_ERROR_OBJECT_TYPE. The
// 4-bit parts can reach 15, so 13-15 are rejected.
int CheckClass(uint32_t mediaClass)
{
    if (mediaClass == 0)
        return CDS_ERROR_CLASS_ZERO;
    uint32_t type = CDS_ClassObjectType(mediaClass);
    if (type != CDS_OBJECT_TYPE_CONTAINER && type != CDS_OBJECT_TYPE_ITEM)
        return CDS_ERROR_OBJECT_TYPE;
    if (CDS_ClassMajor(mediaClass) > CDS_CLASS_TABLE_MAX)
        return CDS_ERROR_MAJOR;
    if (CDS_ClassMinor1(mediaClass) > CDS_CLASS_TABLE_MAX)
        return CDS_ERROR_MINOR1;
    return 0;
}

// Empty strings in the list are skipped rather than written as empty elements.
void WriteTexts(DidlWriter& w, const char* name, const std::vector<std::string>& texts)
{
    for (const std::string& text : texts) {
        if (!text.empty())
            w.Element(name, text);
    }
}

void WriteResource(DidlWriter& w, const MediaResource& res, uint32_t filter, bool withResolution)
{
    w.Raw("\r\n&lt;res protocolInfo=&quot;");
    if (res.ProtocolInfo)
        w.Value(*res.ProtocolInfo);
    w.Raw("&quot;");
    // Bitrate is written divided by 8, so a stored 1411200 is written as 176400.
    if ((filter & CdsFilter_ResBitrate) && res.Bitrate >= 0)
        w.Format(" bitrate=&quot;%lld&quot;", res.Bitrate / 8);
    if ((filter & CdsFilter_ResBitsPerSample) && res.BitsPerSample >= 0)
        w.Format(" bitsPerSample=&quot;%lld&quot;", res.BitsPerSample);
    if ((filter & CdsFilter_ResColorDepth) && res.ColorDepth >= 0)
        w.Format(" colorDepth=&quot;%lld&quot;", res.ColorDepth);
    if ((filter & CdsFilter_ResDuration) && res.Duration >= 0) {
        char duration[64];
        // Seconds become H:MM:SS.000; for example, 3725 is written as 1:02:05.000.
        snprintf(duration, sizeof duration, "%d:%02d:%02d.000", res.Duration / 3600, (res.Duration / 60) % 60,
                 res.Duration % 60);
        w.Raw(" duration=&quot;");
        w.Raw(duration);
        w.Raw("&quot;");
    }
    if ((filter & CdsFilter_ResNrAudioChannels) && res.NrAudioChannels >= 0)
        w.Format(" nrAudioChannels=&quot;%lld&quot;", res.NrAudioChannels);
    // Written as it stands, as renderers expect it.
    if ((filter & CdsFilter_ResProtection) && res.Protection) {
        w.Raw(" protection=&quot;");
        w.Raw(*res.Protection);
        w.Raw("&quot;");
    }
    // Resolution is decided by the caller's withResolution, not directly by the filter bit. Both
    // dimensions must be at least 0.
    if (withResolution && res.ResolutionX >= 0 && res.ResolutionY >= 0) {
        char resolution[64];
        snprintf(resolution, sizeof resolution, " resolution=&quot;%dx%d&quot;", res.ResolutionX, res.ResolutionY);
        w.Raw(resolution);
    }
    if ((filter & CdsFilter_ResSampleFrequency) && res.SampleFrequency >= 0)
        w.Format(" sampleFrequency=&quot;%lld&quot;", res.SampleFrequency);
    if ((filter & CdsFilter_ResSize) && res.Size >= 0)
        w.Format(" size=&quot;%lld&quot;", static_cast<long long>(res.Size));
    // Holds references to the fields of res, so the array is valid only during this call.
    struct UriAttribute
    {
        uint32_t bit;
        const char* name;
        const CdsText& value;
    };
    const UriAttribute uris[] = {
        {CdsFilter_ResImportUri, " importUri=&quot;", res.ImportUri},
        {CdsFilter_ResImportIfoFileUri, " importIfoFileUri=&quot;", res.ImportIfoFileUri},
        {CdsFilter_ResIfoFileUri, " dlna:ifoFileURI=&quot;", res.IfoFileUri},
    };
    for (const UriAttribute& uri : uris) {
        if ((filter & uri.bit) && uri.value) {
            w.Raw(uri.name);
            w.Value(*uri.value);
            w.Raw("&quot;");
        }
    }
    if ((filter & CdsFilter_ResTrackTotal) && res.TrackTotal >= 0)
        w.Format(" dlna:trackTotal=&quot;%lld&quot;", res.TrackTotal);
    // Any value other than 0 or 1 leaves the attribute out.
    if ((filter & CdsFilter_ResResumeUpload) && (res.ResumeUpload == 0 || res.ResumeUpload == 1))
        w.Format(" dlna:resumeUpload=&quot;%lld&quot;", res.ResumeUpload);
    if ((filter & CdsFilter_ResUploadedSize) && res.UploadedSize >= 0)
        w.Format(" dlna:uploadedSize=&quot;%lld&quot;", res.UploadedSize);
    w.Raw("&gt;");
    if (res.Value)
        w.Value(*res.Value);
    w.Raw("&lt;/res&gt;");
}

// Writes one element per entry, with its class as text; any nonzero IncludeDerived is written as
// 1.
void WriteClassEntries(DidlWriter& w, const char* name, const std::vector<CdsClassEntry>& entries)
{
    for (const CdsClassEntry& entry : entries) {
        w.Raw("\r\n&lt;");
        w.Raw(name);
        w.Raw(entry.IncludeDerived ? " includeDerived=&quot;1&quot;&gt;" : " includeDerived=&quot;0&quot;&gt;");
        w.Value(CDS_ClassToText(entry.MediaClass));
        w.Raw("&lt;/");
        w.Raw(name);
        w.Raw("&gt;");
    }
}

// Filter names in the order the text form writes them.
struct FilterName
{
    uint32_t bits;
    const char* name;
};
// The first two entries share CdsFilter_Creator, so that bit yields "dc:title,dc:creator". Bits
// with no entry here, such as CdsFilter_Date or CdsFilter_TakeOut, add nothing to the text.
const FilterName kWrittenNames[] = {
    {CdsFilter_Creator, "dc:title"},
    {CdsFilter_Creator, "dc:creator"},
    {CdsFilter_ChildCount, "@childCount"},
    {CdsFilter_Searchable, "@searchable"},
    {CdsFilter_DlnaManaged, "@dlna:dlnaManaged"},
    {CdsFilter_CreateClass, "upnp:createClass"},
    {CdsFilter_SearchClass, "upnp:searchClass"},
    {CdsFilter_Album, "upnp:album"},
    {CdsFilter_Genre, "upnp:genre"},
    {CdsFilter_Res, "res"},
    {CdsFilter_ResBitrate, "res@bitrate"},
    {CdsFilter_ResBitsPerSample, "res@bitsPerSample"},
    {CdsFilter_ResColorDepth, "res@colorDepth"},
    {CdsFilter_ResDuration, "res@duration"},
    {CdsFilter_ResProtection, "res@protection"},
    {CdsFilter_ResResolution, "res@resolution"},
    {CdsFilter_ResSampleFrequency, "res@sampleFrequency"},
    {CdsFilter_ResNrAudioChannels, "res@nrAudioChannels"},
    {CdsFilter_ResSize, "res@size"},
    {CdsFilter_ResImportUri, "res@importUri"},
    {CdsFilter_ResIfoFileUri, "res@dlna:ifoFileURI"},
    {CdsFilter_ResImportIfoFileUri, "res@importIfoFileUri"},
    {CdsFilter_ResResumeUpload, "res@dlna:resumeUpload"},
    {CdsFilter_ResUploadedSize, "res@dlna:uploadedSize"},
    {CdsFilter_ResTrackTotal, "res@dlna:trackTotal"},
};

// Names the text form is read from, first match wins.
const FilterName kReadNames[] = {
    {CdsFilter_Creator, "dc:creator"},
    {CdsFilter_Date, "dc:date"},
    {CdsFilter_ChildCount, "@childCount"},
    {CdsFilter_ChildCount, "container@childCount"},
    {CdsFilter_Searchable, "@searchable"},
    {CdsFilter_Searchable, "container@searchable"},
    {CdsFilter_DlnaManaged, "@dlna:dlnaManaged"},
    {CdsFilter_AllIp, "ALLIP"},
    {CdsFilter_Album, "upnp:album"},
    {CdsFilter_Genre, "upnp:genre"},
    {CdsFilter_CreateClass, "upnp:createClass"},
    {CdsFilter_SearchClass, "upnp:searchClass"},
    {CdsFilter_Res | CdsFilter_ResResolution, "res@resolution"},
    {CdsFilter_Res | CdsFilter_ResDuration, "res@duration"},
    {CdsFilter_Res | CdsFilter_ResBitrate, "res@bitrate"},
    {CdsFilter_Res | CdsFilter_ResColorDepth, "res@colorDepth"},
    {CdsFilter_Res | CdsFilter_ResSize, "res@size"},
    {CdsFilter_Res | CdsFilter_ResBitsPerSample, "res@bitsPerSample"},
    {CdsFilter_Res | CdsFilter_ResSampleFrequency, "res@sampleFrequency"},
    {CdsFilter_Res | CdsFilter_ResNrAudioChannels, "res@nrAudioChannels"},
    {CdsFilter_Res | CdsFilter_ResProtection, "res@protection"},
    {CdsFilter_Res | CdsFilter_ResImportUri, "res@importUri"},
    {CdsFilter_Res | CdsFilter_ResIfoFileUri, "res@dlna:ifoFileURI"},
    {CdsFilter_Res | CdsFilter_ResImportIfoFileUri, "res@importIfoFileUri"},
    {CdsFilter_Res | CdsFilter_ResResumeUpload, "res@dlna:resumeUpload"},
    {CdsFilter_Res | CdsFilter_ResUploadedSize, "res@dlna:uploadedSize"},
    {CdsFilter_Res | CdsFilter_ResTrackTotal, "res@dlna:trackTotal"},
    {CdsFilter_Res, "res"},
};

// ASCII-only lower-casing that does not depend on the locale.
int Lower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

} // namespace

// For example, 0xA200 becomes "object.item.audioItem.musicTrack". A part of 0, or above 12, is
// left out, so type 0 with major 8 gives ".audioItem".
std::string CDS_ClassToText(uint32_t mediaClass)
{
    uint32_t type = CDS_ClassObjectType(mediaClass);
    uint32_t major = CDS_ClassMajor(mediaClass);
    uint32_t minor1 = CDS_ClassMinor1(mediaClass);
    std::string text = type < 4 ? CDS_CLASS_OBJECT_TYPE[type] : "";
    if (major != 0 && major <= CDS_CLASS_TABLE_MAX) {
        text += ".";
        text += CDS_CLASS_MAJOR_TYPE[major];
    }
    if (minor1 != 0 && minor1 <= CDS_CLASS_TABLE_MAX) {
        text += ".";
        text += CDS_CLASS_MINOR1_TYPE[minor1];
    }
    return text;
}

std::string CDS_SerializeObjectToDidl(const MediaObject* object, int singleEscaping, uint32_t filter, int withEnvelope,
                                      int* outLength)
{
    // A null object is reported as CDS_ERROR_CLASS_ZERO.
    int error = object ? CheckClass(object->MediaClass) : CDS_ERROR_CLASS_ZERO;
    if (error == 0 && CDS_ClassObjectType(object->MediaClass) == CDS_OBJECT_TYPE_CONTAINER) {
        // Create and search classes are checked only for containers and only when their bit is
        // set. The error == 0 guard keeps the first failure.
        if (filter & CdsFilter_CreateClass)
            for (const CdsClassEntry& entry : object->CreateClasses)
                if (error == 0)
                    error = CheckClass(entry.MediaClass);
        if (filter & CdsFilter_SearchClass)
            for (const CdsClassEntry& entry : object->SearchClasses)
                if (error == 0)
                    error = CheckClass(entry.MediaClass);
    }
    // On failure *outLength receives the error code, not a length, and the result is empty.
    if (error != 0) {
        if (outLength)
            *outLength = error;
        return std::string();
    }

    const uint32_t type = CDS_ClassObjectType(object->MediaClass);
    const uint32_t major = CDS_ClassMajor(object->MediaClass);
    const uint32_t minor1 = CDS_ClassMinor1(object->MediaClass);
    const bool isItem = type == CDS_OBJECT_TYPE_ITEM;
    const bool isContainer = type == CDS_OBJECT_TYPE_CONTAINER;
    const bool tuner = isContainer && object->IsTunerContainer != 0;
    DidlWriter w(singleEscaping != 0);

    if (withEnvelope) {
        w.Raw("&lt;DIDL-Lite xmlns:dc=&quot;");
        w.Raw(CDS_NAMESPACE_DC);
        w.Raw("&quot; xmlns:upnp=&quot;");
        w.Raw(CDS_NAMESPACE_UPNP);
        w.Raw("&quot; xmlns=&quot;");
        w.Raw(CDS_NAMESPACE_DIDL);
        w.Raw("&quot;");
        // The tuner container type is a dlna element too: its prefix must be bound.
        if (CDS_FilterContainsDlnaElements(filter) || tuner) {
            w.Raw(" xmlns:dlna=&quot;");
            w.Raw(CDS_NAMESPACE_DLNA);
            w.Raw("&quot;");
        }
        w.Raw("&gt;");
    }
    w.Raw(isContainer ? "\r\n&lt;container" : "\r\n&lt;item");
    if (object->ID) {
        w.Raw(" id=&quot;");
        w.Value(*object->ID);
        w.Raw("&quot;");
    }
    if (object->ParentID) {
        w.Raw(" parentID=&quot;");
        w.Value(*object->ParentID);
        w.Raw("&quot;");
    }
    // restricted is always written, whatever the filter.
    w.Raw((object->Flags & CDS_OBJPROP_FLAGS_RESTRICTED) ? " restricted=&quot;1&quot;" : " restricted=&quot;0&quot;");
    if (isContainer && (filter & CdsFilter_Searchable))
        w.Raw((object->Flags & CDS_OBJPROP_FLAGS_SEARCHABLE) ? " searchable=&quot;1&quot;"
                                                             : " searchable=&quot;0&quot;");
    if (isContainer && (filter & CdsFilter_ChildCount))
        w.Format(" childCount=&quot;%lld&quot;", object->ChildCount);
    // An empty refID counts as absent.
    if (isItem && object->RefID && !object->RefID->empty()) {
        w.Raw(" refID=&quot;");
        w.Value(*object->RefID);
        w.Raw("&quot;");
    }
    if ((filter & CdsFilter_DlnaManaged) && object->DlnaManaged != 0) {
        char managed[48];
        // Written in hex, so 16 appears as "10".
        snprintf(managed, sizeof managed, " dlna:dlnaManaged=&quot;%x&quot;", object->DlnaManaged);
        w.Raw(managed);
    }
    w.Raw("&gt;");
    // The title is always written, empty when absent.
    w.Element("dc:title", object->Title ? *object->Title : std::string());
    w.Element("upnp:class", CDS_ClassToText(object->MediaClass));
    if (isContainer && (filter & CdsFilter_CreateClass))
        WriteClassEntries(w, "upnp:createClass", object->CreateClasses);
    if (isContainer && (filter & CdsFilter_SearchClass))
        WriteClassEntries(w, "upnp:searchClass", object->SearchClasses);
    if (tuner)
        w.Raw("\r\n&lt;dlna:containerType&gt;Tuner_1_0&lt;/dlna:containerType&gt;");
    if (filter & CdsFilter_TakeOut) {
        for (const std::string& group : object->TakeOutGroups) {
            w.Raw("\r\n&lt;dlna:takeOut&gt;");
            w.Raw(group);
            w.Raw("&lt;/dlna:takeOut&gt;");
        }
    }
    if ((filter & CdsFilter_Creator) && object->Creator)
        w.Element("dc:creator", *object->Creator);
    if (major == CDS_MAJOR_AUDIOITEM && (filter & CdsFilter_Album))
        WriteTexts(w, "upnp:album", object->Albums);
    if ((major == CDS_MAJOR_AUDIOITEM || major == CDS_MAJOR_VIDEOITEM) && (filter & CdsFilter_Genre))
        WriteTexts(w, "upnp:genre", object->Genres);
    // Only a Date above 0 is written. The serialized text is released with free, and a null result
    // leaves the element out.
    if ((major == CDS_MAJOR_AUDIOITEM || major == CDS_MAJOR_IMAGEITEM || major == CDS_MAJOR_VIDEOITEM) &&
        (filter & CdsFilter_Date) && object->Date > 0) {
        char* date = ILibTime_Serialize(object->Date);
        if (date) {
            w.Element("dc:date", date);
            free(date);
        }
    }
    // MinorTexts serve as genres for a music album and as albums for a photo.
    if (minor1 == CDS_MINOR1_MUSICALBUM && (filter & CdsFilter_Genre))
        WriteTexts(w, "upnp:genre", object->MinorTexts);
    if (minor1 == CDS_MINOR1_AUDIOBROADCAST || minor1 == CDS_MINOR1_VIDEOBROADCAST) {
        if ((filter & CdsFilter_ChannelName) && object->ChannelName)
            w.Element("upnp:channelName", *object->ChannelName);
        if ((filter & CdsFilter_ChannelNr) && object->ChannelNr >= 0)
            w.Format("\r\n&lt;upnp:channelNr&gt;%lld&lt;/upnp:channelNr&gt;", object->ChannelNr);
    }
    if (minor1 == CDS_MINOR1_PHOTO && (filter & CdsFilter_Album))
        WriteTexts(w, "upnp:album", object->MinorTexts);
    if (filter & CdsFilter_Res) {
        // The first pass decides, for all resources together, whether any has a height above 0.
        // For example, with heights 0 and 480, both resources get a resolution attribute, provided
        // each has both dimensions at least 0.
        bool anyHeight = false;
        for (const MediaResource& res : object->Resources)
            anyHeight = anyHeight || res.ResolutionY > 0;
        const bool withResolution = anyHeight && (filter & CdsFilter_ResResolution);
        for (const MediaResource& res : object->Resources)
            WriteResource(w, res, filter, withResolution);
    }
    w.Raw(isContainer ? "\r\n&lt;/container&gt;" : "\r\n&lt;/item&gt;");
    if (withEnvelope)
        w.Raw("\r\n&lt;/DIDL-Lite&gt;");
    // Set only on success, to the size of the escaped text.
    if (outLength)
        *outLength = static_cast<int>(w.Text().size());
    return std::move(w.Text());
}

std::string CDS_SerializeObjectToDidlUnescaped(const MediaObject* object, int singleEscaping, uint32_t filter,
                                               int withEnvelope, int* outLength)
{
    // outLength is not passed on, so an error code from serialization is not seen here; an empty
    // result reports length 0.
    std::string text = CDS_SerializeObjectToDidl(object, singleEscaping, filter, withEnvelope, nullptr);
    if (text.empty()) {
        if (outLength)
            *outLength = 0;
        return text;
    }
    // Unescaping in place only shortens the text, so it is cut to the returned length.
    int length = ILibInPlaceXmlUnEscape(&text[0]);
    text.resize(static_cast<size_t>(length));
    if (outLength)
        *outLength = length;
    return text;
}

// Walks comma-separated names. A '*' adds all bits, characters that are not letters are skipped
// one at a time, and any name is skipped up to the next comma. Only names starting with @, a, c,
// d, r or u are looked up, by case-insensitive prefix. For "dc:title,res@duration", "dc:title"
// matches no entry, and "res@duration" adds CdsFilter_Res and CdsFilter_ResDuration.
uint32_t CDS_ConvertCsvStringToBitString(const char* filter)
{
    if (!filter || !*filter)
        return 0;
    uint32_t bits = 0;
    const char* p = filter;
    while (*p) {
        int c = Lower(static_cast<unsigned char>(*p));
        if (c == '*') {
            bits |= CdsFilter_All;
            ++p;
            continue;
        }
        if (c == '@' || c == 'a' || c == 'c' || c == 'd' || c == 'r' || c == 'u') {
            // Matching is by prefix with the first match winning, so the longer res@ names come
            // before plain "res" in the table; otherwise "res" would match them all first.
            for (const FilterName& entry : kReadNames) {
                if (Lower(static_cast<unsigned char>(entry.name[0])) == c &&
                    strncasecmp(p, entry.name, strlen(entry.name)) == 0) {
                    bits |= entry.bits;
                    break;
                }
            }
        } else if (!(c >= 'a' && c <= 'z')) {
            ++p;
            continue;
        }
        while (*p && *p != ',')
            ++p;
    }
    return bits;
}

// Joins the names of the set bits with commas, in kWrittenNames order; 0 gives an empty string.
std::string CDS_ConvertBitStringToCsvString(uint32_t filter)
{
    std::string text;
    for (const FilterName& entry : kWrittenNames) {
        if (!(filter & entry.bits))
            continue;
        if (!text.empty())
            text += ",";
        text += entry.name;
    }
    return text;
}

int CDS_GetCsvLengthFromBitString(uint32_t filter)
{
    // The length is found by building the whole text.
    return static_cast<int>(CDS_ConvertBitStringToCsvString(filter).size());
}

int CDS_FilterContainsDlnaElements(uint32_t filter)
{
    return (filter & CdsFilter_DlnaElements) != 0 ? 1 : 0;
}
