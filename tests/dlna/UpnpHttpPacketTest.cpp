/*
 * Exercises the HTTP packet layer: parsing raw start lines and headers, building packets through
 * setters, serializing them back to text, deleting and cloning headers, folding long header
 * values, and splitting URIs. Parsed fields come back as pointer and length pairs, so field()
 * turns them into strings, and raw() does the same for serialized text. Every packet a test makes
 * is released with ILibDestructPacket before the test ends.
 */
#include "dlna/upnp/ILibHTTPPacket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

// ILibGetRawPacket hands back a heap buffer and its length; the string is built from that length
// rather than a terminator, and the buffer is then released with std::free.
std::string raw(ILibHTTPPacket* packet)
{
    char* text = nullptr;
    const int length = ILibGetRawPacket(packet, &text);
    std::string out(text, static_cast<size_t>(length));
    std::free(text);
    return out;
}

// A null field becomes "(none)", so an absent field fails a comparison visibly instead of building
// a string from a null pointer.
std::string field(const char* text, int length)
{
    return text == nullptr ? "(none)" : std::string(text, static_cast<size_t>(length));
}

} // namespace

TEST(UpnpHttpPacket, StatusLineKeepsOnlyTheFirstReasonWord)
{
    const std::string text = "HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n";
    ILibHTTPPacket* p = ILibParsePacketHeader(text.data(), 0, static_cast<int>(text.size()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->StatusCode, 404);
    // The reason phrase stops at its first space, so "Not Found" is kept as "Not".
    EXPECT_EQ(field(p->StatusData, p->StatusDataLength), "Not");
    EXPECT_EQ(field(p->Version, p->VersionLength), "1.1");
    EXPECT_EQ(p->Directive, nullptr);
    ILibDestructPacket(p);
}

TEST(UpnpHttpPacket, RequestLinesAndBrokenStartLines)
{
    // The text has a folded line ("  more"), a line with no colon and no closing blank line, and
    // is still expected to parse.
    const std::string text = "NOTIFY /evt HTTP/1.0\r\nSID: uuid:1\r\nNT:upnp:event\r\n  more\r\nbogus line\r\n";
    ILibHTTPPacket* p = ILibParsePacketHeader(text.data(), 0, static_cast<int>(text.size()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(field(p->Directive, p->DirectiveLength), "NOTIFY");
    EXPECT_EQ(field(p->DirectiveObj, p->DirectiveObjLength), "/evt");
    // A request line leaves StatusCode at -1.
    EXPECT_EQ(p->StatusCode, -1);
    EXPECT_EQ(field(p->Version, p->VersionLength), "1.0");
    // Lookup ignores case, so "sid" finds the SID header, and the value comes back NUL-terminated.
    EXPECT_STREQ(ILibGetHeaderLine(p, "sid", 3), "uuid:1");
    // A continuation grows the ordered record; the table keeps the first value.
    EXPECT_EQ(field(p->LastField->FieldData, p->LastField->FieldDataLength), "upnp:event more");
    EXPECT_STREQ(ILibGetHeaderLine(p, "NT", 2), "upnp:event");
    ILibDestructPacket(p);

    // A start line with no spaces, and a text that is only blank lines, both yield no packet.
    for (std::string broken : {std::string("GET"), std::string("\r\n\r\n")})
        EXPECT_EQ(ILibParsePacketHeader(broken.data(), 0, static_cast<int>(broken.size())), nullptr) << broken;
    const std::string noReason = "HTTP/1.1 200\r\n\r\n";
    p = ILibParsePacketHeader(noReason.data(), 0, static_cast<int>(noReason.size()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->StatusDataLength, 0);
    ILibDestructPacket(p);
}

TEST(UpnpHttpPacket, DuplicateNamesDeletionAndClone)
{
    // A packet built from empty serializes as its start line, then its headers in insertion order,
    // then a blank line.
    ILibHTTPPacket* p = ILibCreateEmptyPacket();
    ILibSetDirective(p, "SUBSCRIBE", 9, "/ev", 3);
    ILibSetVersion(p, "1.1", 3);
    ILibAddHeaderLine(p, "HOST", 4, "10.0.0.2:80", 11);
    ILibAddHeaderLine(p, "Nt", 2, "a", 1);
    // A second name differing only in case replaces the value but keeps the first spelling and
    // position, giving "Nt: upnp:event".
    ILibAddHeaderLine(p, "NT", 2, "upnp:event", 10);
    EXPECT_EQ(raw(p), "SUBSCRIBE /ev HTTP/1.1\r\nHOST: 10.0.0.2:80\r\nNt: upnp:event\r\n\r\n");
    // Deletion matches the name without regard to case.
    ILibDeleteHeaderLine(p, "host", 4);
    EXPECT_EQ(raw(p), "SUBSCRIBE /ev HTTP/1.1\r\nNt: upnp:event\r\n\r\n");
    ILibHTTPPacket* clone = ILibClonePacket(p);
    EXPECT_EQ(raw(clone), "SUBSCRIBE /ev HTTP/1.1\r\nHOST: 10.0.0.2:80\r\nNt: upnp:event\r\n\r\n");
    ILibDestructPacket(clone);

    // Setting a status turns the packet into a response that keeps the version set earlier; 17
    // characters is exactly "HTTP/1.1 200 OK\r\n".
    ILibSetStatusCode(p, 200, "OK", 2);
    EXPECT_EQ(raw(p).substr(0, 17), "HTTP/1.1 200 OK\r\n");
    ILibDestructPacket(p);
}

TEST(UpnpHttpPacket, LongValuesAreFoldedFrom1600Characters)
{
    // Folding starts at 1600 characters: 1599 stays on one line, while 1600 breaks after 800 with
    // CRLF and a space, leaving 800 on the continuation line.
    for (int length : {1599, 1600}) {
        ILibHTTPPacket* p = ILibCreateEmptyPacket();
        ILibSetStatusCode(p, 200, "OK", 2);
        const std::string value(static_cast<size_t>(length), 'v');
        ILibAddHeaderLine(p, "X", 1, value.data(), length);
        const std::string text = raw(p);
        const std::string expected = length < 1600 ? value : value.substr(0, 800) + "\r\n " + value.substr(800);
        // With no version set, the packet serializes as HTTP/1.0.
        EXPECT_EQ(text, "HTTP/1.0 200 OK\r\nX: " + expected + "\r\n\r\n") << length;
        ILibDestructPacket(p);
    }
}

TEST(UpnpHttpPacket, UriSplitting)
{
    struct Case
    {
        const char* uri;
        const char* host;
        unsigned short port;
        const char* path;
    };
    // Without a port the default is 80, and without a path the path is empty; a port above 65535,
    // or one that is not numeric, gives 0; the scheme may be absent.
    const Case cases[] = {
        {"http://10.0.0.2:49152/desc.xml", "10.0.0.2", 49152, "/desc.xml"},
        {"http://10.0.0.2/a/b?c", "10.0.0.2", 80, "/a/b?c"},
        {"http://10.0.0.2:8080", "10.0.0.2", 8080, ""},
        {"10.0.0.2:99999/x", "10.0.0.2", 0, "/x"},
        {"http://h:p/x", "h", 0, "/x"},
    };
    for (const Case& c : cases) {
        char* host = nullptr;
        char* path = nullptr;
        // Starting at 1 shows that the expected 0 results are written by the parser, not left over
        // from initialization.
        unsigned short port = 1;
        ILibParseUri(c.uri, &host, &port, &path);
        EXPECT_STREQ(host, c.host) << c.uri;
        EXPECT_EQ(port, c.port) << c.uri;
        EXPECT_STREQ(path, c.path) << c.uri;
        // Host and path are heap strings that the caller frees.
        std::free(host);
        std::free(path);
    }
}
