/*
 * Builds the connecting side's first bytes: a zero byte, one length byte, then the path.
 */
#include "unifiedprotocol/dataplane/DataPlaneProtocol.h"

namespace unifiedprotocoldataplane
{

std::string makeMediaPreamble(const std::string& sessionID, bool video)
{
    const std::string path = sessionID + (video ? "/1/2/video" : "/1/2/audio");
    if (path.size() > 255)
        return std::string();
    // For session "ab": 0x00, 0x0C, "ab/1/2/video".
    std::string preamble(2, '\0');
    preamble[1] = static_cast<char>(path.size());
    return preamble + path;
}

} // namespace unifiedprotocoldataplane
