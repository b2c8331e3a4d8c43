/*
 * Converts a Version to and from its "major.minor" decimal text.
 */
#include "common/unifiedprotocol/Version.h"

namespace unifiedprotocol
{

std::string versionToString(Version version)
{
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

Version stringToVersion(std::string text)
{
    const std::size_t point = text.find('.');
    // Only the text before the first point is parsed as the major part. A value outside 0..65535
    // is reduced modulo 65536 by the cast: for example, -1 becomes 65535.
    const int majorNumber = std::stoi(text.substr(0, point));
    if (point == std::string::npos)
        return Version(static_cast<unsigned short>(majorNumber), 0);
    const std::size_t next = text.find('.', point + 1);
    // Anything after a second point is ignored. For "2.10.3", point is 1 and next is 4, so the
    // length is 4-1-1 = 2 and "10" is read as minor 10.
    const std::size_t length = next == std::string::npos ? std::string::npos : next - point - 1;
    const int minorNumber = std::stoi(text.substr(point + 1, length));
    return Version(static_cast<unsigned short>(majorNumber), static_cast<unsigned short>(minorNumber));
}

} // namespace unifiedprotocol
