/*
 * Builds SOAP requests for the AVTransport, ConnectionManager and RenderingControl actions and
 * decodes their answers against one shared table of actions. DMRCP_ActionTable builds the table
 * once; DMRCP_FindAction looks a row up, and that row then drives DMRCP_BuildBody, which encodes
 * inputs by type, and DMRCP_DecodeResponse, which fills typed outputs in the row's order.
 * DMRCP_GetErrorCode reads the UPnP errorCode out of a fault body instead. Both readers parse a
 * private NUL-terminated copy of the body, because the parsed nodes point into that buffer; they
 * free the node list before returning.
 */
#include "dlna/control/DMRCP_Soap.h"

#include "dlna/upnp/ILibParsers.h"
#include "dlna/upnp/ILibXml.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// Placed after "User-Agent: " in every head that DMRCP_BuildHead writes.
const char DMRCP_PLATFORM[] = "POSIX UPnP/1.0 Ulmaro MicroStack/1.0.2777";

namespace
{

const char kSoapOpen[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope s:encodingStyle=\""
                         "http://schemas.xmlsoap.org/soap/encoding/\" xmlns:s=\""
                         "http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:";
const char kSoapClose[] = "></s:Body></s:Envelope>";

// The InstanceID input that opens every AVTransport and RenderingControl action except the
// ConnectionManager ones.
const DMRCP_Argument I = {"InstanceID", DMRCP_UI4};

// Built once, from the static table in DMRCP_ActionTable. The rows give each action's argument and
// output names in wire order, so DMRCP_BuildBody and DMRCP_DecodeResponse read values by position.
std::vector<DMRCP_ActionInfo> BuildTable()
{
    const char* avt = "AVTransport";
    const char* cm = "ConnectionManager";
    const char* rc = "RenderingControl";
    std::vector<DMRCP_ActionInfo> t = {
        {avt, "GetCurrentTransportActions", {I}, {{"Actions", DMRCP_STRING}}},
        {avt,
         "GetDeviceCapabilities",
         {I},
         {{"PlayMedia", DMRCP_STRING}, {"RecMedia", DMRCP_STRING}, {"RecQualityModes", DMRCP_STRING}}},
        {avt,
         "GetMediaInfo",
         {I},
         {{"NrTracks", DMRCP_UI4},
          {"MediaDuration", DMRCP_STRING},
          {"CurrentURI", DMRCP_STRING},
          {"CurrentURIMetaData", DMRCP_STRING},
          {"NextURI", DMRCP_STRING},
          {"NextURIMetaData", DMRCP_STRING},
          {"PlayMedium", DMRCP_STRING},
          {"RecordMedium", DMRCP_STRING},
          {"WriteStatus", DMRCP_STRING}}},
        {avt,
         "GetPositionInfo",
         {I},
         {{"Track", DMRCP_UI4},
          {"TrackDuration", DMRCP_STRING},
          {"TrackMetaData", DMRCP_STRING},
          {"TrackURI", DMRCP_STRING},
          {"RelTime", DMRCP_STRING},
          {"AbsTime", DMRCP_STRING},
          {"RelCount", DMRCP_I4},
          {"AbsCount", DMRCP_I4}}},
        {avt,
         "GetTransportInfo",
         {I},
         {{"CurrentTransportState", DMRCP_STRING},
          {"CurrentTransportStatus", DMRCP_STRING},
          {"CurrentSpeed", DMRCP_STRING}}},
        {avt, "GetTransportSettings", {I}, {{"PlayMode", DMRCP_STRING}, {"RecQualityMode", DMRCP_STRING}}},
        {avt, "Next", {I}, {}},
        {avt, "Pause", {I}, {}},
        {avt, "Play", {I, {"Speed", DMRCP_STRING}}, {}},
        {avt, "Previous", {I}, {}},
        {avt, "Seek", {I, {"Unit", DMRCP_STRING}, {"Target", DMRCP_STRING}}, {}},
        {avt, "SetAVTransportURI", {I, {"CurrentURI", DMRCP_STRING}, {"CurrentURIMetaData", DMRCP_STRING}}, {}},
        {avt, "SetPlayMode", {I, {"NewPlayMode", DMRCP_STRING}}, {}},
        {avt, "Stop", {I}, {}},
        {cm, "ConnectionComplete", {{"ConnectionID", DMRCP_I4}}, {}},
        {cm, "GetCurrentConnectionIDs", {}, {{"ConnectionIDs", DMRCP_STRING}}},
        {cm,
         "GetCurrentConnectionInfo",
         {{"ConnectionID", DMRCP_I4}},
         {{"RcsID", DMRCP_I4},
          {"AVTransportID", DMRCP_I4},
          {"ProtocolInfo", DMRCP_STRING},
          {"PeerConnectionManager", DMRCP_STRING},
          {"PeerConnectionID", DMRCP_I4},
          {"Direction", DMRCP_STRING},
          {"Status", DMRCP_STRING}}},
        {cm, "GetProtocolInfo", {}, {{"Source", DMRCP_STRING}, {"Sink", DMRCP_STRING}}},
        {cm,
         "PrepareForConnection",
         {{"RemoteProtocolInfo", DMRCP_STRING},
          {"PeerConnectionManager", DMRCP_STRING},
          {"PeerConnectionID", DMRCP_I4},
          {"Direction", DMRCP_STRING}},
         {{"ConnectionID", DMRCP_I4}, {"AVTransportID", DMRCP_I4}, {"RcsID", DMRCP_I4}}},
        {rc, "GetHorizontalKeystone", {I}, {{"CurrentHorizontalKeystone", DMRCP_I2}}},
        {rc, "GetLoudness", {I, {"Channel", DMRCP_STRING}}, {{"CurrentLoudness", DMRCP_BOOLEAN}}},
        {rc, "GetMute", {I, {"Channel", DMRCP_STRING}}, {{"CurrentMute", DMRCP_BOOLEAN}}},
        {rc, "GetVerticalKeystone", {I}, {{"CurrentVerticalKeystone", DMRCP_I2}}},
        {rc, "GetVolume", {I, {"Channel", DMRCP_STRING}}, {{"CurrentVolume", DMRCP_UI2}}},
        {rc, "GetVolumeDB", {I, {"Channel", DMRCP_STRING}}, {{"CurrentVolume", DMRCP_I2}}},
        {rc, "GetVolumeDBRange", {I, {"Channel", DMRCP_STRING}}, {{"MinValue", DMRCP_I2}, {"MaxValue", DMRCP_I2}}},
        {rc, "ListPresets", {I}, {{"CurrentPresetNameList", DMRCP_STRING}}},
        {rc, "SelectPreset", {I, {"PresetName", DMRCP_STRING}}, {}},
        {rc, "SetHorizontalKeystone", {I, {"DesiredHorizontalKeystone", DMRCP_I2}}, {}},
        {rc, "SetLoudness", {I, {"Channel", DMRCP_STRING}, {"DesiredLoudness", DMRCP_BOOLEAN}}, {}},
        {rc, "SetMute", {I, {"Channel", DMRCP_STRING}, {"DesiredMute", DMRCP_BOOLEAN}}, {}},
        {rc, "SetVerticalKeystone", {I, {"DesiredVerticalKeystone", DMRCP_I2}}, {}},
        {rc, "SetVolume", {I, {"Channel", DMRCP_STRING}, {"DesiredVolume", DMRCP_UI2}}, {}},
        {rc, "SetVolumeDB", {I, {"Channel", DMRCP_STRING}, {"DesiredVolume", DMRCP_I2}}, {}},
    };
    // The picture controls: one ui2 getter and setter each.
    const char* const picture[] = {
        "BlueVideoBlackLevel",  "BlueVideoGain",  "Brightness",         "ColorTemperature", "Contrast",
        "GreenVideoBlackLevel", "GreenVideoGain", "RedVideoBlackLevel", "RedVideoGain",     "Sharpness"};
    // The table keeps only const char* pointers, so the generated names must outlive this
    // function, which is why they are static. Reserving all 40 slots (10 controls times 4 names)
    // up front means no push_back reallocates, so each c_str() taken inside the loop stays valid.
    static std::vector<std::string> names;
    names.reserve(4 * (sizeof picture / sizeof picture[0]));
    for (const char* control : picture) {
        names.push_back(std::string("Get") + control);
        const char* get = names.back().c_str();
        names.push_back(std::string("Current") + control);
        const char* current = names.back().c_str();
        names.push_back(std::string("Set") + control);
        const char* set = names.back().c_str();
        names.push_back(std::string("Desired") + control);
        const char* desired = names.back().c_str();
        t.push_back({rc, get, {I}, {{current, DMRCP_UI2}}});
        t.push_back({rc, set, {I, {desired, DMRCP_UI2}}, {}});
    }
    return t;
}

// Writes one input as element text. Numbers are narrowed to the argument's wire type first, so
// they wrap instead of overflowing.
std::string Encode(const DMRCP_Argument& arg, const DMRCP_Value& value)
{
    char number[32];
    switch (arg.type) {
    case DMRCP_UI4:
        snprintf(number, sizeof number, "%u", static_cast<uint32_t>(value.number));
        return number;
    case DMRCP_I4:
        snprintf(number, sizeof number, "%d", static_cast<int32_t>(value.number));
        return number;
    // Truncates to 16 bits before printing, so 70000 is sent as 4464 and -1 as 65535.
    case DMRCP_UI2:
        snprintf(number, sizeof number, "%u", static_cast<unsigned>(static_cast<uint16_t>(value.number)));
        return number;
    // Signed 16-bit wrap: 40000 is sent as -25536.
    case DMRCP_I2:
        snprintf(number, sizeof number, "%d", static_cast<int>(static_cast<int16_t>(value.number)));
        return number;
    case DMRCP_BOOLEAN:
        return value.number != 0 ? "1" : "0";
    case DMRCP_STRING: {
        // The buffer is sized for the escaped length plus a terminator, then cut to the length
        // ILibXmlEscape reports. The returned string therefore holds no trailing NUL.
        std::string out(static_cast<size_t>(ILibXmlEscapeLength(value.text.c_str())) + 1, '\0');
        out.resize(static_cast<size_t>(ILibXmlEscape(&out[0], value.text.c_str())));
        return out;
    }
    }
    // Reached only for a value outside the enum; the element is then sent empty.
    return std::string();
}

// Takes the text by value so a string can be unescaped in place. Every decoded value is marked
// present, except an empty string.
DMRCP_Value Decode(DMRCP_ArgType type, std::string text)
{
    DMRCP_Value value;
    value.present = true;
    const int length = static_cast<int>(text.size());
    switch (type) {
    case DMRCP_UI4:
    case DMRCP_UI2: {
        unsigned long n = 0;
        // Text that does not parse as a number decodes as 0 rather than failing the answer.
        if (ILibGetULong(text.c_str(), length, &n) != 0)
            n = 0;
        // A ui2 output is narrowed to 16 bits, so "70000" decodes as 4464.
        value.number = type == DMRCP_UI2 ? static_cast<uint16_t>(n) : static_cast<uint32_t>(n);
        break;
    }
    case DMRCP_I4:
    case DMRCP_I2: {
        long n = 0;
        if (ILibGetLong(text.c_str(), length, &n) != 0)
            n = 0;
        value.number = type == DMRCP_I2 ? static_cast<int16_t>(n) : static_cast<int32_t>(n);
        break;
    }
    case DMRCP_BOOLEAN:
        // Matches prefixes, ignoring case for the words: "false", "No", "nope" and "0" decode as
        // 0. Any other text decodes as 1, including "10" and "yes".
        value.number = (strncasecmp(text.c_str(), "false", 5) == 0 || strncasecmp(text.c_str(), "no", 2) == 0 ||
                        text.compare(0, 1, "0") == 0)
            ? 0
            : 1;
        break;
    case DMRCP_STRING:
        if (text.empty()) {
            value.present = false;
        } else {
            // Unescaping shortens the text in place; the returned length trims the leftover bytes.
            text.resize(static_cast<size_t>(ILibInPlaceXmlUnEscape(&text[0])));
            value.text = text;
        }
        break;
    }
    return value;
}

// Checks the length before the bytes, so "Volume" never matches "VolumeDB" as a prefix.
bool LocalNameIs(const ILibXMLNode* node, const char* name)
{
    return static_cast<size_t>(node->NameLength) == strlen(name) &&
        strncmp(node->Name, name, static_cast<size_t>(node->NameLength)) == 0;
}

// Parses a copy of the body; the caller destroys the list and keeps the copy alive.
ILibXMLNode* Parse(const char* body, int length, std::vector<char>& copy)
{
    // A null or empty body gives no tree, which both callers report as their unreadable case.
    if (!body || length <= 0)
        return nullptr;
    copy.assign(body, body + length);
    copy.push_back('\0');
    ILibXMLNode* root = ILibParseXML(copy.data(), 0, length);
    // A non-zero result from ILibProcessXMLNodeList means the tags did not pair up. The half-built
    // list is freed here so callers only ever see a complete tree or null.
    if (root && ILibProcessXMLNodeList(root) != 0) {
        ILibDestructXMLNodeList(root);
        return nullptr;
    }
    return root;
}

// The first start-tag child of `parent` with that local name.
ILibXMLNode* Child(ILibXMLNode* parent, const char* name)
{
    // Nodes form one flat list in document order, so the walk stops at the parent's closing tag.
    // The Parent check skips grandchildren. A null parent yields null, which lets
    // DMRCP_GetErrorCode chain Child calls without checks in between.
    for (ILibXMLNode* node = parent ? parent->Next : nullptr; node && node != parent->ClosingTag; node = node->Next) {
        if (node->StartTag != 0 && node->Parent == parent && LocalNameIs(node, name))
            return node;
    }
    return nullptr;
}

} // namespace

const std::vector<DMRCP_ActionInfo>& DMRCP_ActionTable()
{
    // A function-local static is initialised once, safely even on first calls from several
    // threads. Rows are never changed afterwards, so pointers returned by DMRCP_FindAction stay
    // valid for the life of the program.
    static const std::vector<DMRCP_ActionInfo> table = BuildTable();
    return table;
}

// A linear scan with exact, case-sensitive matches on the short service name (for example
// "RenderingControl", not the full service type) and on the action name.
const DMRCP_ActionInfo* DMRCP_FindAction(const char* service, const char* action)
{
    if (!service || !action)
        return nullptr;
    for (const DMRCP_ActionInfo& row : DMRCP_ActionTable()) {
        if (strcmp(row.service, service) == 0 && strcmp(row.name, action) == 0)
            return &row;
    }
    return nullptr;
}

std::string DMRCP_BuildBody(const DMRCP_ActionInfo& action, const char* serviceType,
                            const std::vector<DMRCP_Value>& inputs)
{
    std::string body = kSoapOpen;
    body += action.name;
    body += " xmlns:u=\"";
    body += serviceType ? serviceType : "";
    body += "\">";
    for (size_t i = 0; i < action.inputs.size(); ++i) {
        const DMRCP_Argument& arg = action.inputs[i];
        body += "<";
        body += arg.name;
        body += ">";
        // Inputs match by position. A missing value is encoded from a default DMRCP_Value, as 0 or
        // an empty string, and extra values are ignored. For Play with {0, "1"} the body holds
        // <InstanceID>0</InstanceID><Speed>1</Speed>.
        body += Encode(arg, i < inputs.size() ? inputs[i] : DMRCP_Value());
        body += "</";
        body += arg.name;
        body += ">";
    }
    body += "</u:";
    body += action.name;
    body += kSoapClose;
    return body;
}

std::string DMRCP_BuildHead(const std::string& path, const std::string& ip, int port, const char* serviceType,
                            const char* actionName, size_t bodyLength)
{
    // bodyLength must be the byte length of the body that follows the blank line. SOAPACTION
    // quotes "serviceType#actionName", which the renderer uses to pick the action.
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: " + ip + ":" + std::to_string(port) +
        "\r\nUser-Agent: " + DMRCP_PLATFORM + "\r\nSOAPACTION: \"" + (serviceType ? serviceType : "") + "#" +
        actionName +
        "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
    return head;
}

int DMRCP_DecodeResponse(const DMRCP_ActionInfo& action, const char* body, int length,
                         std::vector<DMRCP_Value>& outputs)
{
    // Cleared first so that every return, including the early one, leaves one cleared value per
    // output.
    outputs.assign(action.outputs.size(), DMRCP_Value());
    std::vector<char> copy;
    ILibXMLNode* root = Parse(body, length, copy);
    if (!root)
        return DMRCP_ERROR_BAD_ANSWER;
    const std::string responseName = std::string(action.name) + "Response";
    ILibXMLNode* response = nullptr;
    // Finds the first start tag anywhere in the document whose local name is the action name plus
    // "Response", for example GetVolumeResponse. The namespace prefix plays no part in the match.
    for (ILibXMLNode* node = root; node && !response; node = node->Next) {
        if (node->StartTag != 0 && LocalNameIs(node, responseName.c_str()))
            response = node;
    }
    size_t found = 0;
    std::vector<bool> seen(action.outputs.size(), false);
    if (response) {
        // Only direct children of the response element are read, and elements named after no
        // output are skipped. A repeated output overwrites the earlier value but counts once.
        for (ILibXMLNode* node = response->Next; node && node != response->ClosingTag; node = node->Next) {
            if (node->StartTag == 0 || node->Parent != response)
                continue;
            for (size_t i = 0; i < action.outputs.size(); ++i) {
                if (!LocalNameIs(node, action.outputs[i].name))
                    continue;
                char* text = nullptr;
                int textLength = ILibReadInnerXML(node, &text);
                outputs[i] =
                    Decode(action.outputs[i].type,
                           text && textLength > 0 ? std::string(text, static_cast<size_t>(textLength)) : std::string());
                if (!seen[i]) {
                    seen[i] = true;
                    ++found;
                }
                break;
            }
        }
    }
    ILibDestructXMLNodeList(root);
    // Every output must have appeared at least once. An answer with two of GetProtocolInfo's two
    // outputs succeeds; one with only Source fails as -2, and the partial values are cleared.
    if (!response || found != action.outputs.size()) {
        outputs.assign(action.outputs.size(), DMRCP_Value());
        return DMRCP_ERROR_BAD_ANSWER;
    }
    return 0;
}

int DMRCP_GetErrorCode(const char* body, int length)
{
    std::vector<char> copy;
    ILibXMLNode* root = Parse(body, length, copy);
    if (!root)
        return DMRCP_ERROR_FAULT_UNREADABLE;
    int code = DMRCP_ERROR_FAULT_UNREADABLE;
    ILibXMLNode* envelope = nullptr;
    // The Envelope is looked for among the top-level peers of the root.
    for (ILibXMLNode* node = root; node; node = node->Peer) {
        if (node->StartTag != 0 && LocalNameIs(node, "Envelope")) {
            envelope = node;
            break;
        }
    }
    // Follows Envelope/Body/Fault/detail/UPnPError/errorCode by local name. A missing step yields
    // null, so the code stays 500.
    ILibXMLNode* error =
        Child(Child(Child(Child(Child(envelope, "Body"), "Fault"), "detail"), "UPnPError"), "errorCode");
    if (error) {
        char* text = nullptr;
        int textLength = ILibReadInnerXML(error, &text);
        long n = 0;
        // Text that is not a number also leaves 500; <errorCode>718</errorCode> gives 718.
        if (text && textLength > 0 && ILibGetLong(text, textLength, &n) == 0)
            code = static_cast<int>(n);
    }
    ILibDestructXMLNodeList(root);
    return code;
}
