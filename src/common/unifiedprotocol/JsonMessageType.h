#pragma once

#include <cstdint>

namespace unifiedprotocol
{

// Kind of a JSON-RPC message. NONE marks a new message or a reply slot that
// still waits; the generator refuses it.
enum JsonMessageType : std::int32_t {
    JSONRPC_NONE = 0,
    JSONRPC_REQUEST = 1,
    JSONRPC_NOTIFICATION = 2,
    JSONRPC_RESULT = 3,
    JSONRPC_ERROR = 4,
};

} // namespace unifiedprotocol
