#pragma once

#include "common/unifiedprotocol/ErrorCodes.h"

#include <string>

namespace unifiedprotocol
{

class JsonMessage;

// Decoded outcome of a reply; the modules' reply records derive from it.
struct ReplyMessage
{
    ReplyMessage() = default;

    bool error = false;
    ErrorCodes code = ERROR_INVALID;
    std::string message;
};

// Reads a reply's error object into `record` and marks it as an error. A
// "code" that is not an unsigned 32-bit integer (JSON-RPC's negative codes)
// or a "message" that is not a string leaves that field as it was. An error
// member that is neither an object nor null throws Json::LogicError.
void parseErrorReply(const JsonMessage& reply, ReplyMessage& record);

} // namespace unifiedprotocol
