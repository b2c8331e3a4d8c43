/*
 * Defines the JSON-RPC error table, filled by the constructor of a static member object, and the
 * exception whose constructors build their base message from a code and that table's text.
 */
#include "common/unifiedprotocol/JsonRpcErrors.h"
#include "common/unifiedprotocol/JsonRpcException.h"

namespace unifiedprotocol
{

// Statics in one unit are initialised in order of definition, so the map exists before
// _initializer fills it.
std::map<int, std::string> JsonRpcErrors::possibleErrors;
JsonRpcErrors::_init JsonRpcErrors::_initializer;

JsonRpcErrors::_init::_init()
{
    possibleErrors[ERROR_RPC_JSON_PARSE_ERROR] = "The JSON-Object is not JSON-Valid";
    possibleErrors[ERROR_RPC_INVALID_REQUEST] = "The JSON sent is not a valid JSON-RPC Request object";
    possibleErrors[ERROR_RPC_METHOD_NOT_FOUND] = "The method being requested is not available on this server";
    possibleErrors[ERROR_RPC_INVALID_PARAMS] = "Invalid method parameters (invalid name and/or type) recognised";
    // The internal error has an empty text, so its base message reads "code-32603 : " followed by
    // any detail.
    possibleErrors[ERROR_RPC_INTERNAL_ERROR] = "";
    possibleErrors[ERROR_RPC_INVALID_NOTIFICATION] = "The JSON sent is not a valid JSON-RPC Notification object";
    possibleErrors[ERROR_RPC_INVALID_RESPONSE] = "The JSON sent is not a valid JSON-RPC Response object";
}

std::string JsonRpcErrors::getErrorMessage(int code)
{
    const auto it = possibleErrors.find(code);
    // An unknown code gives an empty text; for example, code 5 yields the base message "code5 : ".
    return it == possibleErrors.end() ? std::string() : it->second;
}

JsonRpcException::JsonRpcException(int code, const char* file, const char* function, int line)
    : Exception(buildError(code, JsonRpcErrors::getErrorMessage(code)), file, function, line), m_code(code),
      m_rpcMessage(JsonRpcErrors::getErrorMessage(code))
{
}

JsonRpcException::JsonRpcException(int code, const std::string& detail, const char* file, const char* function,
                                   int line)
    : Exception(buildError(code, JsonRpcErrors::getErrorMessage(code) + " :: " + detail), file, function, line),
      m_code(code), m_rpcMessage(JsonRpcErrors::getErrorMessage(code))
{
}

// In the code-less form the code is 0 and the message is both the base message and getMessage().
JsonRpcException::JsonRpcException(const std::string& message, const char* file, const char* function, int line)
    : Exception(message, file, function, line), m_code(0), m_rpcMessage(message)
{
}

JsonRpcException::~JsonRpcException() = default;

std::string JsonRpcException::buildError(int code, std::string text)
{
    // Code 0 adds no "code" prefix.
    if (code == 0)
        return text;
    return "code" + std::to_string(code) + " : " + text;
}

} // namespace unifiedprotocol
