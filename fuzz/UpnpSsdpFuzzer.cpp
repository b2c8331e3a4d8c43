// Any datagram into the SSDP reader, as sent by 10.0.0.2 and read against the
// renderer search target. Fails on any sanitizer report, or a report that
// claims a live device whose description is not on the sender.
#include "dlna/upnp/ILibSSDPClient.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    static const char kTarget[] = "urn:schemas-upnp-org:device:MediaRenderer:1";
    const std::string datagram(reinterpret_cast<const char*>(data), size);
    ILibSSDPResult result;
    if (ILibSSDP_ParseDatagram(kTarget, sizeof kTarget - 1, datagram.data(), static_cast<int>(datagram.size()),
                               htonl(0x0a000002), &result)) {
        if (result.Udn.empty() ||
            (result.Alive != 0 && (!result.HasLocation || result.Location.find("10.0.0.2") == std::string::npos)))
            std::abort();
    }
    return 0;
}
