/*
 * Builds, parses, copies and serializes HTTP message headers held in ILibHTTPPacket records.
 * Header lines are recorded both in the FirstField/LastField chain of line records and in a
 * case-insensitive table keyed by field name, which lookup, delete and serialization use. A parsed
 * packet owns one copy of its input in ParsedBlock, and its start-line tokens and header records
 * point into that copy. Values given to the setters or added later are separate malloc'd copies,
 * and the UserAlloc flags tell ILibDestructPacket which strings to free. Text fragmenting and URI
 * splitting helpers complete the file.
 */
#include "dlna/upnp/ILibHTTPPacket.h"

#include "dlna/upnp/ILibContainers.h"
#include "dlna/upnp/ILibParsers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Values at least this long are split on output.
constexpr int kFoldThreshold = 1600; // values this long are folded on output
// Length of each piece of a folded value.
constexpr int kFoldPiece = 800;

char* copyText(const char* text, int length)
{
    if (length < 0)
        length = 0;
    // One extra byte holds the terminating NUL, so every copy works as a C string; a negative
    // length yields an empty string. The result is freed with std::free.
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (length > 0)
        std::memcpy(out, text, static_cast<size_t>(length));
    out[length] = 0;
    return out;
}

void appendRecord(ILibHTTPPacket* packet, ILibHTTPPacketHeaderLine* line)
{
    if (packet->LastField == nullptr)
        packet->FirstField = line;
    else
        packet->LastField->NextField = line;
    packet->LastField = line;
    // The value length rides in the table's integer slot. A name already in the table keeps its
    // first position but takes the newest value, while the chain keeps every record, so
    // serialization writes one line per name.
    ILibAddEntryEx(packet->HeaderTable, line->Field, line->FieldLength, line->FieldData, line->FieldDataLength);
}

// Finds "\r\n" in [p, end); end when there is none.
char* lineEnd(char* p, char* end)
{
    // Stops one byte early so p[1] stays inside the range; a lone '\r' as the final byte is not a
    // line end.
    for (; p + 1 < end; ++p) {
        if (p[0] == '\r' && p[1] == '\n')
            return p;
    }
    return end;
}

void appendFolded(std::string& out, const char* value, int length)
{
    if (length < kFoldThreshold) {
        out.append(value, static_cast<size_t>(length));
        return;
    }
    // Example: a 2000-byte value becomes pieces of 800, 800 and 400 bytes, joined by CRLF plus a
    // space, which marks a continuation line.
    for (int i = 0; i < length; i += kFoldPiece) {
        if (i > 0)
            out.append("\r\n ");
        out.append(value + i, static_cast<size_t>(std::min(kFoldPiece, length - i)));
    }
}

} // namespace

ILibHTTPPacket* ILibCreateEmptyPacket()
{
    auto* packet = static_cast<ILibHTTPPacket*>(std::calloc(1, sizeof(ILibHTTPPacket)));
    // -1 marks a request, and ILibGetRawPacket writes a request line for it.
    packet->StatusCode = -1;
    // Points at a literal; UserAllocVersion stays 0 from calloc, so ILibDestructPacket never frees
    // it.
    packet->Version = const_cast<char*>("1.0");
    packet->VersionLength = 3;
    // The packet owns its directive, status and body strings, so the setters and destruction free
    // them.
    packet->UserAllocStrings = -1;
    packet->HeaderTable = ILibInitHashTree_CaseInSensitive();
    return packet;
}

ILibHTTPPacket* ILibParsePacketHeader(const char* buffer, int offset, int length)
{
    if (buffer == nullptr || offset < 0 || length <= 0)
        return nullptr;
    auto* packet = static_cast<ILibHTTPPacket*>(std::calloc(1, sizeof(ILibHTTPPacket)));
    packet->StatusCode = -1;
    // UserAllocStrings stays 0 from calloc, so strings pointing into ParsedBlock are never freed
    // one by one; ParsedBlock is freed as a whole.
    packet->HeaderTable = ILibInitHashTree_CaseInSensitive();
    packet->ParsedBlock = copyText(buffer + offset, length);
    char* text = packet->ParsedBlock;
    // end sits on the extra byte copyText added, so writing a NUL at end, as happens when the
    // input has no CRLF, stays inside the allocation.
    char* end = text + length;

    // Start line, split at spaces; each token is NUL-terminated in the copy.
    char* first = lineEnd(text, end);
    *first = 0;
    char* tokens[3] = {nullptr, nullptr, nullptr};
    int tokenLengths[3] = {0, 0, 0};
    int count = 0;
    char* lastToken = nullptr;
    int lastLength = 0;
    // Each space ends a token and is overwritten with a NUL. The last token ends at the line end,
    // after which p passes first and the loop stops. Only three tokens are kept, but lastToken
    // follows the final one. Example: "GET /a HTTP/1.1" gives GET, /a and HTTP/1.1 with count 3.
    for (char* p = text; p <= first;) {
        char* space = static_cast<char*>(std::memchr(p, ' ', static_cast<size_t>(first - p)));
        char* stop = space != nullptr ? space : first;
        if (count < 3) {
            tokens[count] = p;
            tokenLengths[count] = static_cast<int>(stop - p);
        }
        lastToken = p;
        lastLength = static_cast<int>(stop - p);
        ++count;
        *stop = 0;
        p = stop + 1;
    }
    // The version is the text after the token's last '/': "HTTP/1.1" gives "1.1", length 3.
    // Without a slash it is the empty text at the token's end.
    auto versionOf = [&](char* token, int tokenLength) {
        char* slash = nullptr;
        for (int i = tokenLength - 1; i >= 0; --i) {
            if (token[i] == '/') {
                slash = token + i;
                break;
            }
        }
        packet->Version = slash != nullptr ? slash + 1 : token + tokenLength;
        packet->VersionLength = static_cast<int>(token + tokenLength - packet->Version);
    };
    // A start line that does not open with "HTTP/" is a request and needs at least a directive and
    // an object; with fewer than two tokens the packet is freed and null returned.
    if (tokenLengths[0] < 5 || std::memcmp(tokens[0], "HTTP/", 5) != 0) {
        if (count < 2) {
            ILibDestructPacket(packet);
            return nullptr;
        }
        packet->Directive = tokens[0];
        packet->DirectiveLength = tokenLengths[0];
        packet->DirectiveObj = tokens[1];
        packet->DirectiveObjLength = tokenLengths[1];
        // The version comes from the last token, so tokens between the object and the version are
        // passed over.
        versionOf(lastToken, lastLength);
    } else {
        versionOf(tokens[0], tokenLengths[0]);
        packet->StatusData = tokens[0] + tokenLengths[0]; // empty text until a reason phrase is read
        if (count >= 3) {
            long code = 0;
            // StatusCode stays -1 unless ILibGetLong returns 0 with a value from 0 to 999.
            // Example: "HTTP/1.1 200 OK" gives version "1.1", code 200 and status data "OK".
            if (ILibGetLong(tokens[1], tokenLengths[1], &code) == 0 && code >= 0 && code <= 999)
                packet->StatusCode = static_cast<int>(code);
            packet->StatusData = tokens[2];
            packet->StatusDataLength = tokenLengths[2];
        }
    }

    // Header lines up to the empty line.
    char* p = first + 2;
    // Without any CRLF, first is end and p starts past end, so no header lines are read. Each pass
    // handles one line and stops at the empty line that ends the header.
    while (p < end) {
        char* eol = lineEnd(p, end);
        const int lineLength = static_cast<int>(eol - p);
        if (lineLength == 0)
            break;
        // A line starting with a space or tab continues the previous field: its text without that
        // first character is appended to the value in a new allocation. Before any field, such a
        // line goes to the colon check instead.
        if ((p[0] == ' ' || p[0] == '\t') && packet->LastField != nullptr) {
            ILibHTTPPacketHeaderLine* last = packet->LastField;
            std::string value(last->FieldData, static_cast<size_t>(last->FieldDataLength));
            value.append(p + 1, static_cast<size_t>(lineLength - 1));
            // A record still pointing into ParsedBlock gets its name copied too and its flag set,
            // because ILibDestructPacket frees name and value together or neither; an owned record
            // just has its old value freed.
            if (last->UserAllocStrings == 0) {
                last->Field = copyText(last->Field, last->FieldLength);
                last->UserAllocStrings = -1;
            } else {
                std::free(last->FieldData);
            }
            last->FieldData = copyText(value.data(), static_cast<int>(value.size()));
            last->FieldDataLength = static_cast<int>(value.size());
        } else {
            char* colon = static_cast<char*>(std::memchr(p, ':', static_cast<size_t>(lineLength)));
            // Lines without a colon are skipped. The name is kept untrimmed, while ILibTrimString
            // supplies the trimmed value's start and length.
            if (colon != nullptr) {
                auto* line = static_cast<ILibHTTPPacketHeaderLine*>(std::calloc(1, sizeof(ILibHTTPPacketHeaderLine)));
                line->Field = p;
                line->FieldLength = static_cast<int>(colon - p);
                char* value = colon + 1;
                line->FieldDataLength = ILibTrimString(&value, static_cast<int>(eol - value));
                line->FieldData = value;
                *colon = 0;
                // Both NULs land inside the line, since the trimmed value ends no later than the
                // CRLF, making name and value C strings within ParsedBlock.
                value[line->FieldDataLength] = 0;
                appendRecord(packet, line);
            }
        }
        // When the last line has no CRLF, eol is end and p moves past end, which ends the loop.
        p = eol + 2;
    }
    return packet;
}

ILibHTTPPacket* ILibClonePacket(ILibHTTPPacket* packet)
{
    if (packet == nullptr)
        return nullptr;
    // The clone owns every string it holds and has ClonedPacket set. Headers are re-added by
    // walking the record chain, so each record becomes an owned record; the body is not copied.
    ILibHTTPPacket* clone = ILibCreateEmptyPacket();
    clone->ClonedPacket = 1;
    if (packet->Directive != nullptr)
        ILibSetDirective(clone, packet->Directive, packet->DirectiveLength, packet->DirectiveObj,
                         packet->DirectiveObjLength);
    clone->StatusCode = packet->StatusCode;
    if (packet->StatusData != nullptr)
        clone->StatusData = copyText(packet->StatusData, packet->StatusDataLength);
    clone->StatusDataLength = packet->StatusDataLength;
    ILibSetVersion(clone, packet->Version, packet->VersionLength);
    clone->Source = packet->Source;
    clone->ReceivingAddress = packet->ReceivingAddress;
    for (ILibHTTPPacketHeaderLine* line = packet->FirstField; line != nullptr; line = line->NextField)
        ILibAddHeaderLine(clone, line->Field, line->FieldLength, line->FieldData, line->FieldDataLength);
    return clone;
}

void ILibSetDirective(ILibHTTPPacket* packet, const char* directive, int directiveLength, const char* directiveObj,
                      int directiveObjLength)
{
    if (packet->UserAllocStrings != 0) {
        std::free(packet->Directive);
        // When FullDirectiveObj is set, it is the allocation to release instead of DirectiveObj.
        std::free(packet->FullDirectiveObj != nullptr ? packet->FullDirectiveObj : packet->DirectiveObj);
        packet->FullDirectiveObj = nullptr;
    }
    packet->Directive = copyText(directive, directiveLength);
    packet->DirectiveLength = directiveLength;
    packet->DirectiveObj = copyText(directiveObj, directiveObjLength);
    packet->DirectiveObjLength = directiveObjLength;
    packet->UserAllocStrings = -1;
}

void ILibSetStatusCode(ILibHTTPPacket* packet, int statusCode, const char* statusData, int statusDataLength)
{
    packet->StatusCode = statusCode;
    if (packet->UserAllocStrings != 0)
        std::free(packet->StatusData);
    packet->StatusData = copyText(statusData, statusDataLength);
    packet->StatusDataLength = statusDataLength;
}

void ILibSetVersion(ILibHTTPPacket* packet, const char* version, int versionLength)
{
    // Copying before the free lets `version` be the packet's own Version.
    char* copy = copyText(version, versionLength);
    if (packet->UserAllocVersion != 0)
        std::free(packet->Version);
    packet->Version = copy;
    packet->VersionLength = versionLength;
    packet->UserAllocVersion = -1;
}

void ILibAddHeaderLine(ILibHTTPPacket* packet, const char* fieldName, int fieldNameLength, const char* fieldData,
                       int fieldDataLength)
{
    // A null packet or name, or an empty name, adds nothing. A null value becomes an empty string,
    // and a negative length becomes 0.
    if (packet == nullptr || fieldName == nullptr || fieldNameLength <= 0)
        return;
    auto* line = static_cast<ILibHTTPPacketHeaderLine*>(std::calloc(1, sizeof(ILibHTTPPacketHeaderLine)));
    line->Field = copyText(fieldName, fieldNameLength);
    line->FieldLength = fieldNameLength;
    line->FieldData = copyText(fieldData != nullptr ? fieldData : "", fieldDataLength);
    line->FieldDataLength = fieldDataLength < 0 ? 0 : fieldDataLength;
    line->UserAllocStrings = -1;
    appendRecord(packet, line);
}

char* ILibGetHeaderLine(ILibHTTPPacket* packet, const char* fieldName, int fieldNameLength)
{
    if (packet == nullptr)
        return nullptr;
    void* data = nullptr;
    int length = 0;
    // The lookup ignores case, and the result is null when the field is absent.
    ILibGetEntryEx(packet->HeaderTable, fieldName, fieldNameLength, &data, &length);
    // Every stored value is NUL-terminated at its length: in the parsed copy
    // or in its own allocation.
    return static_cast<char*>(data);
}

void ILibDeleteHeaderLine(ILibHTTPPacket* packet, const char* fieldName, int fieldNameLength)
{
    // Removes the name from the table only, so serialization omits it; the record stays in the
    // chain until ILibDestructPacket frees it.
    ILibDeleteEntry(packet->HeaderTable, fieldName, fieldNameLength);
}

int ILibGetRawPacket(ILibHTTPPacket* packet, char** raw)
{
    // Writes the start line, the headers in table order and the body into one malloc'd,
    // NUL-terminated buffer in *raw. The return value is its length without the NUL, and the
    // caller frees the buffer with std::free.
    std::string out;
    if (packet->StatusCode == -1) {
        out.append(packet->Directive != nullptr ? packet->Directive : "", static_cast<size_t>(packet->DirectiveLength));
        out.push_back(' ');
        out.append(packet->DirectiveObj != nullptr ? packet->DirectiveObj : "",
                   static_cast<size_t>(packet->DirectiveObjLength));
        out.append(" HTTP/");
        out.append(packet->Version, static_cast<size_t>(packet->VersionLength));
    } else {
        out.append("HTTP/");
        out.append(packet->Version, static_cast<size_t>(packet->VersionLength));
        char code[16];
        // Example: status code 200 gives " 200 " between the version and the status data.
        std::snprintf(code, sizeof code, " %d ", packet->StatusCode);
        out.append(code);
        if (packet->StatusData != nullptr)
            out.append(packet->StatusData, static_cast<size_t>(packet->StatusDataLength));
    }
    out.append("\r\n");
    ILibHashTreeEnumerator* en = ILibHashTree_GetEnumerator(packet->HeaderTable);
    while (ILibHashTree_MoveNext(en) == 0) {
        char* name = nullptr;
        int nameLength = 0;
        void* value = nullptr;
        int valueLength = 0;
        ILibHashTree_GetValueEx(en, &name, &nameLength, &value, &valueLength);
        out.append(name, static_cast<size_t>(nameLength));
        out.append(": ");
        appendFolded(out, static_cast<const char*>(value), valueLength);
        out.append("\r\n");
    }
    ILibHashTree_DestroyEnumerator(en);
    // The blank line ending the header is written even when there are no fields.
    out.append("\r\n");
    if (packet->Body != nullptr && packet->BodyLength > 0)
        out.append(packet->Body, static_cast<size_t>(packet->BodyLength));
    *raw = copyText(out.data(), static_cast<int>(out.size()));
    return static_cast<int>(out.size());
}

void ILibDestructPacket(ILibHTTPPacket* packet)
{
    if (packet == nullptr)
        return;
    ILibHTTPPacketHeaderLine* line = packet->FirstField;
    while (line != nullptr) {
        ILibHTTPPacketHeaderLine* next = line->NextField;
        // Records parsed into ParsedBlock own neither string; records made by ILibAddHeaderLine or
        // by folding own both.
        if (line->UserAllocStrings != 0) {
            std::free(line->Field);
            std::free(line->FieldData);
        }
        std::free(line);
        line = next;
    }
    if (packet->UserAllocStrings != 0) {
        std::free(packet->Directive);
        std::free(packet->FullDirectiveObj != nullptr ? packet->FullDirectiveObj : packet->DirectiveObj);
        std::free(packet->StatusData);
        std::free(packet->Body);
    } else {
        std::free(packet->FullDirectiveObj);
    }
    if (packet->UserAllocVersion != 0)
        std::free(packet->Version);
    ILibDestroyHashTree(packet->HeaderTable);
    // ParsedBlock is null for packets not made by ILibParsePacketHeader, and std::free ignores
    // null.
    std::free(packet->ParsedBlock);
    std::free(packet);
}

int ILibFragmentTextLength(const char* text, int textLength, const char* delimiter, int delimiterLength,
                           int tokenLength)
{
    (void)text;
    (void)delimiter;
    if (textLength <= 0 || tokenLength <= 0)
        return 0;
    // Pieces round up: 10 bytes with token length 4 make 3 pieces, so two delimiters of length 2
    // give 14, the length ILibFragmentText produces for the same input.
    const int pieces = (textLength + tokenLength - 1) / tokenLength;
    return textLength + (pieces - 1) * delimiterLength;
}

int ILibFragmentText(const char* text, int textLength, const char* delimiter, int delimiterLength, int tokenLength,
                     char** RetVal)
{
    std::string out;
    // A tokenLength of 0 or less yields an empty malloc'd string and 0; the caller frees *RetVal
    // with std::free.
    for (int i = 0; tokenLength > 0 && i < textLength; i += tokenLength) {
        if (i > 0)
            out.append(delimiter, static_cast<size_t>(delimiterLength));
        out.append(text + i, static_cast<size_t>(std::min(tokenLength, textLength - i)));
    }
    *RetVal = copyText(out.data(), static_cast<int>(out.size()));
    return static_cast<int>(out.size());
}

void ILibParseUri(const char* URI, char** IP, unsigned short* Port, char** Path)
{
    std::string uri = URI != nullptr ? URI : "";
    const size_t scheme = uri.rfind("://");
    if (scheme != std::string::npos)
        uri = uri.substr(scheme + 3);
    const size_t slash = uri.find('/');
    std::string hostPort = uri.substr(0, slash);
    // The path keeps its leading slash and is empty when the URI has no '/'.
    const std::string path = slash == std::string::npos ? std::string() : uri.substr(slash);
    // Stays 80 without a colon. With one, the text after the last colon sets the port only when
    // ILibGetULong returns 0 and the value is at most 65535; otherwise the port is 0.
    unsigned short port = 80;
    const size_t colon = hostPort.find(':');
    if (colon != std::string::npos) {
        const std::string portText = hostPort.substr(hostPort.rfind(':') + 1);
        unsigned long value = 0;
        port = (ILibGetULong(portText.data(), static_cast<int>(portText.size()), &value) == 0 && value <= 65535)
            ? static_cast<unsigned short>(value)
            : 0;
        hostPort = hostPort.substr(0, colon);
    }
    if (IP != nullptr)
        *IP = copyText(hostPort.data(), static_cast<int>(hostPort.size()));
    if (Port != nullptr)
        *Port = port;
    // *IP and *Path are malloc'd copies for the caller to free.
    if (Path != nullptr)
        *Path = copyText(path.data(), static_cast<int>(path.size()));
}
