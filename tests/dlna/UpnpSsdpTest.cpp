/*
 * Checks which SSDP datagrams ILibSSDP_ParseDatagram reports for one target device type and one
 * sender address, and that Log2Socket output reaches only an installed logdump sink. The first
 * test runs a table of NOTIFY messages, search answers and junk through the parser, and for each
 * reported one checks the UDN, the alive value and the max age it filled in. The second test logs
 * once with no sink, then logs a long formatted line through a capturing sink and removes it.
 */
#include "dlna/upnp/ILibSSDPClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const char kTarget[] = "urn:schemas-upnp-org:device:MediaRenderer:1";

// Each line in `extra` must end in CRLF; the final CRLF closes the header block.
std::string notify(const std::string& nt, const std::string& nts, const std::string& extra)
{
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + nt + "\r\nNTS: " + nts + "\r\n" + extra + "\r\n";
}

} // namespace

TEST(UpnpSsdp, DatagramsAreReportedOnlyWhenTheyMayBe)
{
    const uint32_t sender = htonl(0x0a000002);
    const std::string usn = "USN: uuid:dev-1::urn:schemas-upnp-org:device:MediaRenderer:1\r\n";
    const std::string here = "LOCATION: http://10.0.0.2:49152/d.xml\r\n";
    struct Case
    {
        std::string name;
        std::string datagram;
        bool reported;
        // The test expects -1 for alive notifications and search answers, and 0 for byebye.
        int alive;
        // 900 comes from "max-age = 900", which has spaces and another directive before it; the
        // test expects 0 when there is no CACHE-CONTROL line.
        int maxAge;
    };
    const std::vector<Case> cases = {
        {"alive v2 matches v1",
         notify("urn:schemas-upnp-org:device:MediaRenderer:2", "ssdp:alive",
                usn + here + "CACHE-CONTROL: no-cache, max-age = 900\r\n"),
         true, -1, 900},
        {"other type", notify("urn:schemas-upnp-org:device:MediaServer:1", "ssdp:alive", usn + here), false, 0, 0},
        {"version 0", notify("urn:schemas-upnp-org:device:MediaRenderer:0", "ssdp:alive", usn + here), false, 0, 0},
        {"alive elsewhere", notify(kTarget, "ssdp:alive", usn + "LOCATION: http://10.0.0.3/d.xml\r\n"), false, 0, 0},
        {"alive without location", notify(kTarget, "ssdp:alive", usn), false, 0, 0},
        {"byebye any type", notify("upnp:rootdevice", "ssdp:byebye", usn), true, 0, 0},
        {"byebye without usn", notify(kTarget, "ssdp:byebye", ""), false, 0, 0},
        {"short usn", notify(kTarget, "ssdp:byebye", "USN: uuid\r\n"), false, 0, 0},
        {"search answer", "HTTP/1.1 200 OK\r\nST: x\r\n" + usn + here + "\r\n", true, -1, 0},
        {"answer elsewhere", "HTTP/1.1 200 OK\r\n" + usn + "LOCATION: http://10.0.0.3/d.xml\r\n\r\n", false, 0, 0},
        {"answer 404", "HTTP/1.1 404 Not Found\r\n" + usn + here + "\r\n", false, 0, 0},
        {"search from another", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", false, 0, 0},
        {"garbage", "\x01\x02", false, 0, 0},
    };
    for (const Case& c : cases) {
        ILibSSDPResult result;
        // sizeof counts the terminating NUL, so one is taken off to pass the type's length.
        const bool reported = ILibSSDP_ParseDatagram(kTarget, sizeof kTarget - 1, c.datagram.data(),
                                                     static_cast<int>(c.datagram.size()), sender, &result);
        EXPECT_EQ(reported, c.reported) << c.name;
        if (reported) {
            // Every reported case uses `usn`, so the UDN is expected to be the text between
            // "uuid:" and "::".
            EXPECT_EQ(result.Udn, "dev-1") << c.name;
            EXPECT_EQ(result.Alive, c.alive) << c.name;
            EXPECT_EQ(result.MaxAge, c.maxAge) << c.name;
        }
    }
}

TEST(UpnpSsdp, LogLinesGoToTheInstalledSinkOnly)
{
    static std::string seen;
    // No sink is installed yet, so this line must not be the one `seen` ends up holding.
    Log2Socket("dropped %d", 1);
    // `seen` is static, so the lambda needs no capture and can convert to a plain function
    // pointer.
    logdump = [](const char* text, int length) { seen.assign(text, static_cast<size_t>(length)); };
    Log2Socket("line %d %s", 2, std::string(2000, 'x').c_str());
    logdump = nullptr;
    // The formatted line is 7 + 2000 = 2007 characters, and the sink is expected to get only its
    // first 1022.
    EXPECT_EQ(seen.size(), 1022u);
    EXPECT_EQ(seen.substr(0, 7), "line 2 ");
}
