#pragma once

#include "unifiedprotocol/core/ProductConfig.h"

#include <string>

namespace unifiedprotocol
{

// Decoded parameters of a "protocol.connect" request or result.
struct ConnectParams
{
    std::string sessionID;
    std::string time;
    bool useForMedia = false;
    ProductConfig config;
};

} // namespace unifiedprotocol
