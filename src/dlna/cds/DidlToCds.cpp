/*
 * Builds a MediaObject from a DIDL-Lite item or container element already parsed into ILib XML
 * nodes. The element's attributes set the identity, the restricted and searchable flags, refID and
 * dlnaManaged. Then the nodes after the element are walked up to its closing tag, and each child
 * element is dispatched by name and namespace, with upnp:class read through CDS_ReadClassText. Any
 * refused value stops both loops, releases the object and returns null. On success the object's
 * memory size is estimated from the texts it holds.
 */
#include "dlna/cds/DidlToCds.h"

#include "dlna/cds/CdsToDidl.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibXml.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{

// The fixed part of an object's memory size, to which every held text adds
// its length and one.
constexpr uint64_t kObjectBaseSize = 273;

// Works on a copy because ILibInPlaceXmlUnEscape rewrites its buffer and returns the new length:
// "a&amp;b" becomes "a&b" with length 3. Null or empty input gives an empty string.
std::string Unescaped(const char* text, int length)
{
    if (!text || length <= 0)
        return std::string();
    std::string copy(text, static_cast<size_t>(length));
    int n = ILibInPlaceXmlUnEscape(&copy[0]);
    copy.resize(static_cast<size_t>(n));
    return copy;
}

std::string InnerText(ILibXMLNode* node)
{
    char* text = nullptr;
    int length = ILibReadInnerXML(node, &text);
    return Unescaped(text, length);
}

// 1 true, 0 false, -1 refused (strict mode only).
int TruthValue(const std::string& value, bool strict)
{
    // Strict mode accepts only "1" and "0" and refuses "true" with -1. Otherwise any of
    // CDS_TRUE_STRINGS, matched without case, gives 1 and everything else gives 0, so non-strict
    // mode never refuses.
    if (strict) {
        if (value == "1")
            return 1;
        if (value == "0")
            return 0;
        return -1;
    }
    for (const char* t : CDS_TRUE_STRINGS) {
        if (strcasecmp(value.c_str(), t) == 0)
            return 1;
    }
    return 0;
}

// The length check blocks prefix matches, so an attribute named "sizeX" does not count as "size".
bool NameIs(const char* name, int length, const char* expected)
{
    return static_cast<size_t>(length) == strlen(expected) && strncmp(name, expected, static_cast<size_t>(length)) == 0;
}

// Only the length of the expected URI is compared, so a namespace that begins with it also
// matches. A null lookup result gives false.
bool InNamespace(ILibXMLNode* node, const char* expected)
{
    const char* ns = ILibXML_LookupNamespace(node, node->NSTag, node->NSLength);
    return ns && strncmp(ns, expected, strlen(expected)) == 0;
}

// Leading digits count: "12abc" gives 12, and non-numeric text gives 0.
int ToInt(const std::string& text)
{
    return static_cast<int>(strtol(text.c_str(), nullptr, 10));
}

// "h:m:s[.fff]" to seconds; the seconds part counts by its first two
// characters; 0 unless there are exactly three parts.
int ParseDuration(const std::string& text)
{
    // "1:02:03.500" gives 3600 + 120 + 3 = 3723, while "5:07" and "1:2:3:4" both give 0.
    size_t first = text.find(':');
    if (first == std::string::npos)
        return 0;
    size_t second = text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
        return 0;
    int hours = ToInt(text.substr(0, first));
    int minutes = ToInt(text.substr(first + 1, second - first - 1));
    int seconds = ToInt(text.substr(second + 1, 2));
    return hours * 3600 + minutes * 60 + seconds;
}

// Every res element is appended, even one without attributes. Attribute names match with exact
// case, except ifoFileUri. Absent attributes keep what CDS_AllocateResource gave.
void ReadResource(MediaObject* object, ILibXMLNode* node)
{
    MediaResource res = CDS_AllocateResource();
    ILibXMLAttribute* attributes = ILibGetXMLAttributes(node);
    for (ILibXMLAttribute* a = attributes; a; a = a->Next) {
        std::string value = Unescaped(a->Value, a->ValueLength);
        const char* n = a->Name;
        int len = a->NameLength;
        if (NameIs(n, len, "protocolInfo")) {
            res.ProtocolInfo = value;
        } else if (NameIs(n, len, "protection")) {
            res.Protection = value;
        } else if (NameIs(n, len, "importUri")) {
            res.ImportUri = value;
        } else if (len == 10 && strncasecmp(n, "ifoFileUri", 10) == 0) {
            // The writer spells it ifoFileURI; both spellings are read.
            res.IfoFileUri = value;
        } else if (NameIs(n, len, "importIfoFileUri")) {
            res.ImportIfoFileUri = value;
        } else if (NameIs(n, len, "resolution")) {
            // "1920x1080" gives 1920 and 1080. With no x or X, both sizes stay as allocated.
            size_t x = value.find_first_of("xX");
            if (x != std::string::npos) {
                res.ResolutionX = ToInt(value.substr(0, x));
                res.ResolutionY = ToInt(value.substr(x + 1));
            }
        } else if (NameIs(n, len, "duration")) {
            res.Duration = ParseDuration(value);
        } else if (NameIs(n, len, "bitrate")) {
            res.Bitrate = ToInt(value);
        } else if (NameIs(n, len, "bitsPerSample")) {
            res.BitsPerSample = ToInt(value);
        } else if (NameIs(n, len, "colorDepth")) {
            res.ColorDepth = ToInt(value);
        } else if (NameIs(n, len, "nrAudioChannels")) {
            res.NrAudioChannels = ToInt(value);
        } else if (NameIs(n, len, "sampleFrequency")) {
            res.SampleFrequency = ToInt(value);
        } else if (NameIs(n, len, "uploadedSize")) {
            res.UploadedSize = ToInt(value);
        } else if (NameIs(n, len, "trackTotal")) {
            res.TrackTotal = ToInt(value);
        } else if (NameIs(n, len, "size")) {
            // Read as a 64-bit count so sizes beyond the int range survive.
            res.Size = strtoll(value.c_str(), nullptr, 10);
        } else if (NameIs(n, len, "resumeUpload")) {
            res.ResumeUpload = ToInt(value);
        }
    }
    ILibDestructXMLAttributeList(attributes);
    std::string content = InnerText(node);
    // Empty inner text leaves Value as allocated.
    if (!content.empty())
        res.Value = content;
    object->Resources.push_back(std::move(res));
}

// An absent text adds nothing; a present one adds its length plus one, so even an empty present
// text adds 1.
uint64_t TextSize(const CdsText& text)
{
    return text ? text->size() + 1 : 0;
}

uint64_t TextsSize(const std::vector<std::string>& texts)
{
    uint64_t sum = 0;
    for (const std::string& t : texts)
        sum += t.size() + 1;
    return sum;
}

// An object whose only texts are ID "12" and Title "Song", with no resources, sizes to 273 + 3 + 5
// = 281.
uint64_t MemorySize(const MediaObject* o)
{
    uint64_t size = kObjectBaseSize + TextSize(o->ID) + TextSize(o->ParentID) + TextSize(o->Title) +
        TextSize(o->Creator) + TextSize(o->RefID) + TextSize(o->ChannelName) + TextsSize(o->Genres) +
        TextsSize(o->Albums) + TextsSize(o->MinorTexts);
    for (const MediaResource& r : o->Resources) {
        size += TextSize(r.Value) + TextSize(r.ProtocolInfo) + TextSize(r.ImportUri) + TextSize(r.IfoFileUri) +
            TextSize(r.ImportIfoFileUri) + TextSize(r.Protection);
    }
    return size;
}

// The characters up to the next class fragment terminator.
size_t FragmentEnd(const char* text, size_t from)
{
    // Stops at the end of the text, a quote, a dot or '<', so a class read straight from markup
    // ends at the next tag or attribute quote.
    size_t i = from;
    while (text[i] != '\0' && text[i] != '"' && text[i] != '.' && text[i] != '<')
        ++i;
    return i;
}

// Index 0 is never matched, so a found name is at least 1 and -1 means none.
int FindName(const std::string& fragment, const char* const* table, size_t count)
{
    for (size_t i = 1; i < count; ++i) {
        if (strcasecmp(fragment.c_str(), table[i]) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

// "object.item.videoItem.movie" reads as object type "object.item", major "videoItem" and minor
// "movie", which CDS_MakeClass combines. Fragments past these are ignored, and an unknown major
// leaves both major and minor1 zero. Null text or an unknown object type returns 0 with
// objectTypeFound false.
uint32_t CDS_ReadClassText(const char* text, bool* objectTypeFound)
{
    if (objectTypeFound)
        *objectTypeFound = false;
    if (!text)
        return 0;
    // The object type is the first two fragments ("object.item").
    size_t end = FragmentEnd(text, 0);
    // A text with no dot is looked up as one fragment; only object-type indices 1 and 2 are
    // searched, and major and minor indices 1 to 12.
    if (text[end] == '.')
        end = FragmentEnd(text, end + 1);
    int type = FindName(std::string(text, end), CDS_CLASS_OBJECT_TYPE, 3);
    if (type < 0)
        return 0;
    if (objectTypeFound)
        *objectTypeFound = true;
    uint32_t major = 0;
    uint32_t minor1 = 0;
    if (text[end] == '.') {
        size_t start = end + 1;
        end = FragmentEnd(text, start);
        int m = FindName(std::string(text + start, end - start), CDS_CLASS_MAJOR_TYPE, 13);
        if (m > 0) {
            major = static_cast<uint32_t>(m);
            if (text[end] == '.') {
                start = end + 1;
                end = FragmentEnd(text, start);
                int n = FindName(std::string(text + start, end - start), CDS_CLASS_MINOR1_TYPE, 13);
                if (n > 0)
                    minor1 = static_cast<uint32_t>(n);
            }
        }
    }
    return CDS_MakeClass(static_cast<uint32_t>(type), major, minor1);
}

// Non-strict, so restricted and searchable values outside the true strings read as false instead
// of failing.
MediaObject* CDS_DeserializeDidlToObject(ILibXMLNode* element, ILibXMLAttribute* attributes, int isItem,
                                         const char* textStart, const char* textEnd)
{
    return CDS_DeserializeDidlToObjectEx(element, attributes, isItem, textStart, textEnd, 0);
}

// The two text-bound arguments are not read.
MediaObject* CDS_DeserializeDidlToObjectEx(ILibXMLNode* element, ILibXMLAttribute* attributes, int isItem, const char*,
                                           const char*, int strict)
{
    if (!element)
        return nullptr;
    MediaObject* object = CDS_AllocateObject();
    // Defaults are set before the attributes: restricted for every object and searchable for
    // containers. Each is cleared only by an explicit false value.
    object->Flags |= CDS_OBJPROP_FLAGS_RESTRICTED;
    if (!isItem)
        object->Flags |= CDS_OBJPROP_FLAGS_SEARCHABLE;
    bool failed = false;

    // Ends at the first refused value; the child loop then does not start, and the object is
    // released below.
    for (ILibXMLAttribute* a = attributes; a && !failed; a = a->Next) {
        std::string value = Unescaped(a->Value, a->ValueLength);
        const char* n = a->Name;
        int len = a->NameLength;
        if (NameIs(n, len, "id")) {
            object->ID = value;
        } else if (NameIs(n, len, "parentID")) {
            object->ParentID = value;
        } else if (NameIs(n, len, "restricted") || (!isItem && NameIs(n, len, "searchable"))) {
            int truth = TruthValue(value, strict != 0);
            uint32_t flag = NameIs(n, len, "restricted") ? CDS_OBJPROP_FLAGS_RESTRICTED : CDS_OBJPROP_FLAGS_SEARCHABLE;
            if (truth < 0)
                failed = true;
            else if (truth)
                object->Flags |= flag;
            else
                object->Flags &= ~flag;
        } else if (isItem && NameIs(n, len, "refID")) {
            object->RefID = value;
        } else if (NameIs(n, len, "dlnaManaged")) {
            // Read as hexadecimal: "1F" gives 31.
            object->DlnaManaged = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 16));
        }
    }

    ILibXMLNode* end = element->ClosingTag;
    for (ILibXMLNode* node = element->Next; node && node != end && !failed; node = node->Next) {
        if (node->StartTag == 0)
            continue;
        const char* name = node->Name;
        int len = node->NameLength;
        // Read anew for each node, so children placed before upnp:class are judged against the
        // class as it stood before that element.
        const uint32_t major = CDS_ClassMajor(object->MediaClass);
        const uint32_t minor1 = CDS_ClassMinor1(object->MediaClass);
        const bool mediaItem =
            major == CDS_MAJOR_AUDIOITEM || major == CDS_MAJOR_IMAGEITEM || major == CDS_MAJOR_VIDEOITEM;
        // res is matched by name alone, in any namespace.
        if (NameIs(name, len, "res")) {
            ReadResource(object, node);
        } else if (NameIs(name, len, "title") && InNamespace(node, CDS_NAMESPACE_DC)) {
            object->Title = InnerText(node);
        } else if (NameIs(name, len, "creator") && InNamespace(node, CDS_NAMESPACE_DC)) {
            object->Creator = InnerText(node);
        } else if (NameIs(name, len, "date") && InNamespace(node, CDS_NAMESPACE_DC)) {
            // Read only for audio, image and video items and ignored elsewhere. A date that
            // ILibTime_ParseEx rejects fails the whole object.
            if (mediaItem) {
                time_t date = 0;
                std::string text = InnerText(node);
                if (ILibTime_ParseEx(text.c_str(), &date) != 0)
                    failed = true;
                else
                    object->Date = date;
            }
        } else if (!InNamespace(node, CDS_NAMESPACE_UPNP)) {
            // Elements outside the upnp namespace that are not matched above are ignored. The one
            // exception is dlna:containerType, whose presence alone marks a tuner container.
            if (NameIs(name, len, "containerType") && InNamespace(node, CDS_NAMESPACE_DLNA))
                object->IsTunerContainer = 1;
        } else if (NameIs(name, len, "class")) {
            bool known = false;
            object->MediaClass = CDS_ReadClassText(InnerText(node).c_str(), &known);
            // An unknown object type in upnp:class fails the object.
            failed = !known;
        } else if (NameIs(name, len, "createClass") || NameIs(name, len, "searchClass")) {
            // Containers only. includeDerived is read non-strictly, and the class is not checked,
            // so an unknown class is stored as 0.
            if (!isItem) {
                CdsClassEntry entry;
                ILibXMLAttribute* attrs = ILibGetXMLAttributes(node);
                for (ILibXMLAttribute* a = attrs; a; a = a->Next) {
                    if (NameIs(a->Name, a->NameLength, "includeDerived"))
                        entry.IncludeDerived = TruthValue(Unescaped(a->Value, a->ValueLength), false);
                }
                ILibDestructXMLAttributeList(attrs);
                entry.MediaClass = CDS_ReadClassText(InnerText(node).c_str(), nullptr);
                (NameIs(name, len, "createClass") ? object->CreateClasses : object->SearchClasses).push_back(entry);
            }
        } else if (NameIs(name, len, "genre") || NameIs(name, len, "album")) {
            std::string text = InnerText(node);
            // An empty genre or album fails the object, even when its class would not keep the
            // text.
            if (text.empty()) {
                failed = true;
            } else if (NameIs(name, len, "genre")) {
                // Genres are kept for audio and video items, and as minor texts for the musicAlbum
                // minor class. Albums are kept for audio items, and as minor texts for the photo
                // minor class. Other classes skip the element without failing.
                if (major == CDS_MAJOR_AUDIOITEM || major == CDS_MAJOR_VIDEOITEM)
                    object->Genres.push_back(text);
                else if (minor1 == CDS_MINOR1_MUSICALBUM)
                    object->MinorTexts.push_back(text);
            } else {
                if (major == CDS_MAJOR_AUDIOITEM)
                    object->Albums.push_back(text);
                else if (minor1 == CDS_MINOR1_PHOTO)
                    object->MinorTexts.push_back(text);
            }
        } else if (NameIs(name, len, "channelName") || NameIs(name, len, "channelNr")) {
            // Kept only for the audio and video broadcast minor classes.
            if (minor1 == CDS_MINOR1_AUDIOBROADCAST || minor1 == CDS_MINOR1_VIDEOBROADCAST) {
                std::string text = InnerText(node);
                if (NameIs(name, len, "channelName"))
                    object->ChannelName = text;
                else
                    object->ChannelNr = ToInt(text);
            }
        } else if (NameIs(name, len, "storageMedium")) {
            // The medium must be one of CDS_STORAGEMEDIUM_FORMATS, compared without case, or the
            // object fails. The value itself is not stored.
            std::string text = InnerText(node);
            bool known = false;
            for (const char* medium : CDS_STORAGEMEDIUM_FORMATS)
                known = known || strcasecmp(text.c_str(), medium) == 0;
            failed = !known;
        }
    }

    if (failed) {
        CDS_ObjRef_Release(object);
        return nullptr;
    }
    object->ReservedRefCount = 0;
    // Computed last so it covers every text and resource read above.
    object->MemorySize = MemorySize(object);
    return object;
}
