#pragma once

#include <map>
#include <string>

namespace unifiedprotocol
{

// The JSON-RPC 2.0 error codes with their texts. The table is filled by a
// static initialiser before main and only read afterwards.
class JsonRpcErrors
{
public:
    static constexpr int ERROR_RPC_JSON_PARSE_ERROR = -32700;
    static constexpr int ERROR_RPC_INVALID_REQUEST = -32600;
    static constexpr int ERROR_RPC_METHOD_NOT_FOUND = -32601;
    static constexpr int ERROR_RPC_INVALID_PARAMS = -32602;
    static constexpr int ERROR_RPC_INTERNAL_ERROR = -32603;
    static constexpr int ERROR_RPC_INVALID_NOTIFICATION = -32604;
    static constexpr int ERROR_RPC_INVALID_RESPONSE = -32605;

    // The text of a code, empty for a code outside the table.
    static std::string getErrorMessage(int code);

    static std::map<int, std::string> possibleErrors;

    struct _init
    {
        _init();
    };
    static _init _initializer;
};

} // namespace unifiedprotocol
