/*
 * Keeps each renderer's connection model and the conversions between action texts and numbers:
 * play states, play-mode bits, volume percent, seek and duration times, and connection ID lists.
 * Connections form a doubly linked list headed by AVRenderer::Connections. The embedded discovery
 * Connection may be linked into that list but is never freed with it. The two event processors
 * unescape a LastChange value, parse it, and for each target connection visit the InstanceID
 * element carrying that connection's ID, writing each recognised child's val into the connection.
 * Texts the controller copies are written under the renderer's Lock; numeric fields are written
 * without it.
 */
#include "dlna/control/RendererCP.h"

#include "dlna/cds/DidlToCds.h"
#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibXml.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

// Default of a connection's TransportStatus, and what an event's status becomes when the
// renderer's TransportStatusValues do not list it.
const char RCP_INVALID[] = "__INVALID__";
// Both tables end with an empty text, which FindIn uses as terminator; TransportState holds an
// index into this one, e.g. "PAUSED_PLAYBACK" is 2.
const char* const RCP_PlayStateTable[7] = {
    "PLAYING", "STOPPED", "PAUSED_PLAYBACK", "RECORDING", "TRANSITIONING", "NO_MEDIA_PRESENT", ""};
// A mode's index is its bit in a play-mode mask: "REPEAT_ONE" is index 2, so RCP_PlayModeBit gives
// 1u << 2 = 4.
const char* const RCP_PlayModeTable[7] = {"NORMAL", "REPEAT_ALL", "REPEAT_ONE", "RANDOM", "SHUFFLE", "INTRO", ""};

namespace
{

// Metadata shorter than this holds no item.
constexpr size_t kMetadataMin = 16;

// Linear scan that stops at the first entry whose first character is '\0', so a table needs that
// terminator. Matching is exact and case-sensitive; null text gives -1.
int FindIn(const char* const* table, const char* text)
{
    if (!text)
        return -1;
    for (int i = 0; table[i][0] != '\0'; ++i) {
        if (strcmp(table[i], text) == 0)
            return i;
    }
    return -1;
}

// Takes its argument by value so the copy can be unescaped in place; ILibInPlaceXmlUnEscape
// returns the new length, which the resize applies, e.g. "a&amp;b" (7 chars) becomes "a&b" (3).
// Empty text skips the call.
std::string Unescaped(std::string text)
{
    if (text.empty())
        return text;
    text.resize(static_cast<size_t>(ILibInPlaceXmlUnEscape(&text[0])));
    return text;
}

// Node names are not null-terminated, so the lengths must agree first; without that a node named
// "Vol" would match "Volume" because strncmp compares only three characters.
bool NameIs(const ILibXMLNode* node, const char* name)
{
    return static_cast<size_t>(node->NameLength) == strlen(name) &&
        strncmp(node->Name, name, static_cast<size_t>(node->NameLength)) == 0;
}

// The unescaped value of the node's first attribute with that name.
bool Attribute(ILibXMLNode* node, const char* name, std::string& value)
{
    bool found = false;
    // The attribute list is a separate allocation destroyed on every path, which is why the loop
    // ends through the found flag rather than returning early.
    ILibXMLAttribute* attributes = ILibGetXMLAttributes(node);
    for (ILibXMLAttribute* a = attributes; a && !found; a = a->Next) {
        if (static_cast<size_t>(a->NameLength) == strlen(name) && strncmp(a->Name, name, strlen(name)) == 0) {
            // A null Value still counts as found, with an empty string.
            value =
                Unescaped(std::string(a->Value ? a->Value : "", a->Value ? static_cast<size_t>(a->ValueLength) : 0));
            found = true;
        }
    }
    ILibDestructXMLAttributeList(attributes);
    return found;
}

// Parses the event value; the caller destroys the list and keeps `buffer`.
ILibXMLNode* ParseEvent(const std::string& text, std::vector<char>& buffer)
{
    // Nodes point into the bytes they were parsed from, so the caller must keep `buffer` alive
    // until it destroys the node list.
    buffer.assign(text.begin(), text.end());
    buffer.push_back('\0');
    // The length passed leaves out the added '\0'.
    ILibXMLNode* root = ILibParseXML(buffer.data(), 0, static_cast<int>(text.size()));
    if (!root)
        return nullptr;
    // This step links start tags to their ClosingTag and sets Parent, both of which ForInstance
    // relies on; a non-zero result drops the whole list.
    if (ILibProcessXMLNodeList(root) != 0) {
        ILibDestructXMLNodeList(root);
        return nullptr;
    }
    return root;
}

// Walks the InstanceID elements; `apply` handles each child of the one
// whose val names `instance`.
template <typename Apply>
bool ForInstance(ILibXMLNode* root, int instance, Apply apply)
{
    bool changed = false;
    // The walk starts after the first node, so the outermost element itself is never taken as an
    // InstanceID.
    for (ILibXMLNode* node = root ? root->Next : nullptr; node; node = node->Next) {
        if (node->StartTag == 0 || !NameIs(node, "InstanceID"))
            continue;
        std::string val;
        // atoi gives 0 for a non-numeric val, so such an element counts as instance 0.
        if (!Attribute(node, "val", val) || atoi(val.c_str()) != instance)
            continue;
        // Children lie between the start tag and its ClosingTag in the flat list; the Parent check
        // keeps only direct children. apply is called before ||, so it runs for every child even
        // after a change was found, and a repeated InstanceID element is applied again.
        for (ILibXMLNode* child = node->Next; child && child != node->ClosingTag; child = child->Next) {
            if (child->StartTag != 0 && child->Parent == node)
                changed = apply(child) || changed;
        }
    }
    return changed;
}

} // namespace

// Drops this connection's reference to the track metadata and frees the owned request; Renderer
// and Tag are not owned.
AVRendererConnection::~AVRendererConnection()
{
    CDS_ObjRef_Release(TrackMetaData);
    delete PendingRequest;
}

AVRenderer::~AVRenderer()
{
    // The embedded Connection is skipped because it belongs to this record; every other linked
    // record is owned here and deleted.
    AVRendererConnection* c = Connections;
    while (c) {
        AVRendererConnection* next = c->Next;
        if (c != &Connection)
            delete c;
        c = next;
    }
    // Records still being prepared are not in the list yet and are freed separately.
    for (AVRendererConnection* pending : Preparing)
        if (pending != &Connection)
            delete pending;
}

// Pushes at the head, so the list runs newest first. Precondition: c is not already linked,
// because its Previous and Next are overwritten.
void RCP_LinkConnection(AVRenderer* r, AVRendererConnection* c)
{
    if (!r || !c)
        return;
    c->Previous = nullptr;
    c->Next = r->Connections;
    if (r->Connections)
        r->Connections->Previous = c;
    r->Connections = c;
}

void RCP_UnlinkConnection(AVRenderer* r, AVRendererConnection* c)
{
    if (!r || !c)
        return;
    bool linked = false;
    // Membership is checked first, so a record from another renderer or one already removed leaves
    // the list untouched.
    for (AVRendererConnection* x = r->Connections; x && !linked; x = x->Next)
        linked = x == c;
    if (!linked)
        return;
    if (c->Previous)
        c->Previous->Next = c->Next;
    else
        r->Connections = c->Next;
    if (c->Next)
        c->Next->Previous = c->Previous;
    // Links are cleared so the record can be linked again from a clean state.
    c->Next = nullptr;
    c->Previous = nullptr;
}

AVRendererConnection* RCP_FindConnection(AVRenderer* r, int connectionId)
{
    // The first match wins; a null renderer gives null.
    for (AVRendererConnection* c = r ? r->Connections : nullptr; c; c = c->Next)
        if (c->ConnectionID == connectionId)
            return c;
    return nullptr;
}

bool RCP_ParseConnectionIDs(const std::string& text, std::vector<int>& ids)
{
    // Cleared first so every false return leaves `ids` empty; results go to `out` and are moved in
    // only on success.
    ids.clear();
    std::vector<int> out;
    size_t start = 0;
    // The <= lets the loop see the item after the last comma. Example: " 3, 7,,12" gives {3, 7,
    // 12}, and "" gives an empty list with true.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        size_t a = start;
        size_t b = comma;
        while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r' || text[a] == '\n'))
            ++a;
        while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' || text[b - 1] == '\n'))
            --b;
        if (b > a) {
            long long value = 0;
            for (size_t i = a; i < b; ++i) {
                // More than ten digits is rejected before the value can outgrow long long; ten
                // digits can still exceed int, e.g. "4294967295", which the next check rejects.
                if (text[i] < '0' || text[i] > '9' || b - a > 10)
                    return false;
                value = value * 10 + (text[i] - '0');
            }
            // A 65th item makes the whole list fail rather than be cut short.
            if (value > 2147483647LL || out.size() >= RCP_MAX_CONNECTION_IDS)
                return false;
            out.push_back(static_cast<int>(value));
        }
        start = comma + 1;
    }
    ids = std::move(out);
    return true;
}

int RCP_PlayStateIndex(const char* text)
{
    return FindIn(RCP_PlayStateTable, text);
}

uint32_t RCP_PlayModeBit(const char* text)
{
    int index = FindIn(RCP_PlayModeTable, text);
    // Unknown or null text gives bit 31, which no table entry uses.
    return index < 0 ? 0x80000000u : (1u << index);
}

// Fractions are truncated: 50 in 0..200 gives 25, and 1 in 0..3 gives 33. A value below the range
// gives 0; above it the result passes 100 and stops at 255, e.g. 300 in 0..100 gives 255.
uint8_t RCP_VolumePercent(int value, int minimum, int maximum)
{
    if (maximum <= minimum)
        return 0;
    double percent = static_cast<double>(value - minimum) / static_cast<double>(maximum - minimum) * 100.0;
    if (percent < 0)
        percent = 0;
    if (percent > 255)
        percent = 255;
    return static_cast<uint8_t>(percent);
}

// Truncated toward zero: 50 percent of 0..30 gives 15. An inverted range collapses to minimum.
uint16_t RCP_DesiredVolume(int percent, int minimum, int maximum)
{
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    if (maximum < minimum)
        maximum = minimum;
    long value = minimum + static_cast<long>((maximum - minimum) * (percent / 100.0));
    return static_cast<uint16_t>(value);
}

// 3725 seconds gives "01:02:05". Hours are not wrapped, so 360000 gives "100:00:00".
std::string RCP_SeekTarget(int seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[32];
    snprintf(text, sizeof text, "%.2d:%.2d:%.2d", seconds / 3600, (seconds % 3600) / 60, (seconds % 3600) % 60);
    return text;
}

// Each part is read by strtoll, which stops at the first non-digit: "1:02:03.5" gives 3600 + 120 +
// 3 = 3723.
int RCP_DurationSeconds(const char* text)
{
    if (!text)
        return 0;
    const char* first = strchr(text, ':');
    const char* second = first ? strchr(first + 1, ':') : nullptr;
    // Exactly two colons are needed: "02:03" and "1:2:3:4" both give 0.
    if (!second || strchr(second + 1, ':'))
        return 0;
    // The renderer's numbers: a total outside int is no duration either.
    long long total = 0;
    for (const auto& [part, scale] :
         {std::pair<const char*, long long>{text, 3600}, {first + 1, 60}, {second + 1, 1}}) {
        const long long value = strtoll(part, nullptr, 10);
        // Each part is range-checked before scaling, so the running total stays within long long.
        if (value > INT_MAX || value < INT_MIN)
            return 0;
        total += value * scale;
    }
    return total > INT_MAX || total < INT_MIN ? 0 : static_cast<int>(total);
}

namespace
{

// The connections an event reaches: the discovery record first (playback
// follows it), then each listed connection whose InstanceID no earlier one has.
std::vector<AVRendererConnection*> EventTargets(AVRenderer& r, int AVRendererConnection::*id)
{
    // The embedded Connection always comes first, even when it is also linked; the member pointer
    // lets one walk serve both AVTransportID and RenderingControlID.
    std::vector<AVRendererConnection*> out = {&r.Connection};
    for (AVRendererConnection* c = r.Connections; c; c = c->Next) {
        bool first = true;
        for (AVRendererConnection* seen : out)
            first = first && seen->*id != c->*id;
        if (first)
            out.push_back(c);
    }
    return out;
}

} // namespace

bool RCP_ProcessAVTEvent(AVRenderer& renderer, const std::string& lastChange)
{
    std::vector<char> buffer;
    // The LastChange value carries its XML escaped, so it is unescaped before parsing; buffer
    // holds the parsed bytes until the list is destroyed at the end.
    ILibXMLNode* root = ParseEvent(Unescaped(lastChange), buffer);
    if (!root)
        return false;
    bool changed = false;
    for (AVRendererConnection* target : EventTargets(renderer, &AVRendererConnection::AVTransportID)) {
        AVRendererConnection& c = *target;
        // ForInstance runs before ||, so every target is processed even after an earlier one
        // changed.
        changed = ForInstance(root, c.AVTransportID,
                              [&](ILibXMLNode* child) {
                                  std::string val;
                                  if (!Attribute(child, "val", val))
                                      return false;
                                  if (NameIs(child, "TransportState")) {
                                      // A state not in the table is stored as -1.
                                      c.TransportState = RCP_PlayStateIndex(val.c_str());
                                  } else if (NameIs(child, "TransportStatus")) {
                                      std::lock_guard<std::mutex> guard(renderer.Lock);
                                      // Reset first, so a status missing from
                                      // TransportStatusValues leaves RCP_INVALID; that list is
                                      // read under the same Lock.
                                      c.TransportStatus = RCP_INVALID;
                                      for (const std::string& allowed : renderer.TransportStatusValues) {
                                          if (allowed == val)
                                              c.TransportStatus = allowed;
                                      }
                                  } else if (NameIs(child, "AVTransportURI") || NameIs(child, "CurrentTrackURI")) {
                                      // Attribute() took the first of the two unescapings.
                                      std::string uri = Unescaped(val);
                                      std::lock_guard<std::mutex> guard(renderer.Lock);
                                      (NameIs(child, "AVTransportURI") ? c.AVTransportURI : c.CurrentTrackURI) = uri;
                                  } else if (NameIs(child, "NumberOfTracks")) {
                                      // Non-numeric text gives 0.
                                      c.NumberOfTracks = static_cast<int>(strtoul(val.c_str(), nullptr, 10));
                                  } else if (NameIs(child, "CurrentTrack")) {
                                      c.CurrentTrack = static_cast<int>(strtoul(val.c_str(), nullptr, 10));
                                  } else if (NameIs(child, "CurrentPlayMode")) {
                                      c.CurrentPlayMode = RCP_PlayModeBit(val.c_str());
                                  } else if (NameIs(child, "CurrentTrackDuration")) {
                                      // NOT_IMPLEMENTED keeps the previous duration.
                                      if (val == "NOT_IMPLEMENTED")
                                          return false;
                                      c.TrackDuration = RCP_DurationSeconds(val.c_str());
                                  } else if (NameIs(child, "RelativeTimePosition")) {
                                      std::lock_guard<std::mutex> guard(renderer.Lock);
                                      // Only the first 31 characters are kept.
                                      c.RelativeTimePosition = val.substr(0, AVRendererConnection::kRelativeTimeMax);
                                  } else if (NameIs(child, "CurrentTrackMetaData")) {
                                      // The old object is released before parsing, so a short or
                                      // unparsable value leaves TrackMetaData null.
                                      CDS_ObjRef_Release(c.TrackMetaData);
                                      c.TrackMetaData = nullptr;
                                      if (val.size() < kMetadataMin)
                                          return false;
                                      std::vector<char> didl;
                                      // The DIDL inside val is escaped once more, hence the second
                                      // Unescaped; didl keeps its bytes alive while meta is used.
                                      ILibXMLNode* meta = ParseEvent(Unescaped(val), didl);
                                      if (!meta)
                                          return false;
                                      // Namespace prefixes are resolved before the element is
                                      // deserialized.
                                      ILibXML_BuildNamespaceLookupTable(meta);
                                      ILibXMLNode* item = nullptr;
                                      // The first element after the outermost one is taken; only
                                      // an "item" is deserialized, so any other element leaves
                                      // TrackMetaData null.
                                      for (ILibXMLNode* n = meta->Next; n && !item; n = n->Next) {
                                          if (n->StartTag != 0)
                                              item = n;
                                      }
                                      if (item && NameIs(item, "item")) {
                                          ILibXMLAttribute* attributes = ILibGetXMLAttributes(item);
                                          c.TrackMetaData =
                                              CDS_DeserializeDidlToObject(item, attributes, 1, nullptr, nullptr);
                                          ILibDestructXMLAttributeList(attributes);
                                      }
                                      ILibDestructXMLNodeList(meta);
                                      return c.TrackMetaData != nullptr;
                                  } else {
                                      return false;
                                  }
                                  // A recognised field counts as changed even when its value is
                                  // the same as before.
                                  return true;
                              }) ||
            changed;
    }
    ILibDestructXMLNodeList(root);
    return changed;
}

bool RCP_ProcessRCSEvent(AVRenderer& renderer, const std::string& lastChange)
{
    std::vector<char> buffer;
    ILibXMLNode* root = ParseEvent(Unescaped(lastChange), buffer);
    if (!root)
        return false;
    bool changed = false;
    for (AVRendererConnection* target : EventTargets(renderer, &AVRendererConnection::RenderingControlID)) {
        AVRendererConnection& c = *target;
        changed = ForInstance(root, c.RenderingControlID,
                              [&](ILibXMLNode* child) {
                                  // Only Volume and Mute children are handled; every other name is
                                  // skipped.
                                  const bool volume = NameIs(child, "Volume");
                                  if (!volume && !NameIs(child, "Mute"))
                                      return false;
                                  std::string val;
                                  std::string channel;
                                  // Both spellings of the channel attribute are tried, capitalised
                                  // first.
                                  if (!Attribute(child, "val", val) ||
                                      (!Attribute(child, "Channel", channel) && !Attribute(child, "channel", channel)))
                                      return false;
                                  int index = -1;
                                  // If Channels lists a name twice, the last index wins; a channel
                                  // not listed is ignored.
                                  for (size_t i = 0; i < c.Channels.size(); ++i) {
                                      if (c.Channels[i] == channel)
                                          index = static_cast<int>(i);
                                  }
                                  if (index < 0)
                                      return false;
                                  if (volume) {
                                      // Volumes and Mutes may be shorter than Channels; an index
                                      // past their end is ignored.
                                      if (static_cast<size_t>(index) >= c.Volumes.size())
                                          return false;
                                      // The raw value is scaled into the renderer's range, e.g. 40
                                      // in 0..80 stores 50.
                                      c.Volumes[static_cast<size_t>(index)] =
                                          RCP_VolumePercent(atoi(val.c_str()), renderer.MinVolume, renderer.MaxVolume);
                                  } else {
                                      if (static_cast<size_t>(index) >= c.Mutes.size())
                                          return false;
                                      // "1", "true" or "yes" (case-insensitive) store 1; anything
                                      // else, including "0", stores 0.
                                      c.Mutes[static_cast<size_t>(index)] =
                                          (val == "1" || strcasecmp(val.c_str(), "true") == 0 ||
                                           strcasecmp(val.c_str(), "yes") == 0)
                                          ? 1
                                          : 0;
                                  }
                                  return true;
                              }) ||
            changed;
    }
    ILibDestructXMLNodeList(root);
    return changed;
}
