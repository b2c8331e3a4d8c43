#pragma once

#include "common/unifiedprotocol/Version.h"

#include <set>
#include <string>

namespace unifiedprotocol
{

// The identity of one end of a connection, as exchanged in "protocol.connect".
struct ProductConfig
{
    std::string vendor;
    std::string productRange;
    std::string productName;
    std::string productVersion;
    std::string guid;
    std::string os;
    std::string userName;
    std::set<Version> supportedProtocols;
};

} // namespace unifiedprotocol
