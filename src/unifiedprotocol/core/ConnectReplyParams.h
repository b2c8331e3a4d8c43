#pragma once

#include "common/unifiedprotocol/ReplyMessage.h"
#include "unifiedprotocol/core/ProductConfig.h"

#include <string>

namespace unifiedprotocol
{

// What the client's listener receives with the connect reply.
struct ConnectReplyParams : public ReplyMessage
{
    std::string sessionID;
    std::string time;
    ProductConfig config;
};

} // namespace unifiedprotocol
