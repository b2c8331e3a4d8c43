#pragma once

// The HTTP packet record: start line, ordered header lines, a
// case-insensitive header table and an optional body. A parsed packet keeps a
// private copy of the header block it was parsed from, so it never points
// into (or writes into) a receive buffer that may move or be reused.

#include <netinet/in.h>

#include <cstdint>

struct ILibHashTree;

struct ILibHTTPPacketHeaderLine
{
    char* Field;
    int FieldLength;
    char* FieldData;
    int FieldDataLength;
    int UserAllocStrings; // name and value are private copies
    ILibHTTPPacketHeaderLine* NextField;
};

struct ILibHTTPPacket
{
    char* Directive;
    int DirectiveLength;
    char* DirectiveObj;
    char* FullDirectiveObj; // target as received, when a directory prefix was cut
    int DirectiveObjLength;
    int StatusCode; // -1 in a request
    char* StatusData;
    int StatusDataLength;
    char* Version; // without "HTTP/"
    int VersionLength;
    char* Body;
    int BodyLength;
    int UserAllocStrings;
    int UserAllocVersion;
    int ClonedPacket;
    ILibHTTPPacketHeaderLine* FirstField;
    ILibHTTPPacketHeaderLine* LastField;
    sockaddr_in Source; // peer the packet came from
    uint32_t ReceivingAddress; // local address of the connection, network order
    ILibHashTree* HeaderTable; // name -> value (data) and value length (number)
    char* ParsedBlock; // private copy a parsed packet points into
};

ILibHTTPPacket* ILibParsePacketHeader(const char* buffer, int offset, int length);
ILibHTTPPacket* ILibCreateEmptyPacket();
ILibHTTPPacket* ILibClonePacket(ILibHTTPPacket* packet);
void ILibSetDirective(ILibHTTPPacket* packet, const char* directive, int directiveLength, const char* directiveObj,
                      int directiveObjLength);
void ILibSetStatusCode(ILibHTTPPacket* packet, int statusCode, const char* statusData, int statusDataLength);
void ILibSetVersion(ILibHTTPPacket* packet, const char* version, int versionLength);
void ILibAddHeaderLine(ILibHTTPPacket* packet, const char* fieldName, int fieldNameLength, const char* fieldData,
                       int fieldDataLength);
// The value of the header (names without case), NUL-terminated, or none.
char* ILibGetHeaderLine(ILibHTTPPacket* packet, const char* fieldName, int fieldNameLength);
void ILibDeleteHeaderLine(ILibHTTPPacket* packet, const char* fieldName, int fieldNameLength);
// Serializes into a new NUL-terminated text (free()); the length excludes the NUL.
int ILibGetRawPacket(ILibHTTPPacket* packet, char** raw);
void ILibDestructPacket(ILibHTTPPacket* packet);

int ILibFragmentTextLength(const char* text, int textLength, const char* delimiter, int delimiterLength,
                           int tokenLength);
int ILibFragmentText(const char* text, int textLength, const char* delimiter, int delimiterLength, int tokenLength,
                     char** RetVal);

// Splits "http://host:port/path" into a new host text, the port (80 when
// none is given, 0 when it is not a port number) and a new path text (empty
// when there is none). Both texts are freed by the caller.
void ILibParseUri(const char* URI, char** IP, unsigned short* Port, char** Path);
