/*
 * Turns a JsonMessage into JSON-RPC 2.0 text. jsonToString builds a tree with buildJsonRpc, which
 * picks a builder by message type, and then writes the tree compactly. Each builder sets "jsonrpc"
 * first and throws JsonRpcException on the first missing or conflicting member. params, result and
 * error are copied only when non-null, and idToJson carries each identifier kind to the matching
 * JSON number type.
 */
#include "common/unifiedprotocol/JsonRpcGenerator.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcErrors.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/JsonRpcIdConversionError.h"

#include <json/writer.h>

namespace unifiedprotocol
{

namespace
{

const std::string kJsonRpcVersion = "2.0";

// The identifier as a JSON number of its own kind, or a JSON string.
Json::Value idToJson(const JsonRpcID& id)
{
    // The JsonRpcID conversions throw JsonRpcIdConversionError, which is rethrown as an
    // invalid-request JsonRpcException, so callers only meet JsonRpcException.
    try {
        switch (id.getType()) {
        case JsonRpcID::ID_INT:
            return Json::Value(id.asInt());
        case JsonRpcID::ID_UINT:
            return Json::Value(id.asUint());
        case JsonRpcID::ID_INT64:
            // The cast to jsoncpp's own 64-bit types selects its Int64 and UInt64 constructors.
            return Json::Value(static_cast<Json::Int64>(id.asInt64()));
        case JsonRpcID::ID_UINT64:
            return Json::Value(static_cast<Json::UInt64>(id.asUint64()));
        default:
            // Every remaining kind, the string kind included, goes through asString.
            return Json::Value(id.asString());
        }
    } catch (const JsonRpcIdConversionError& e) {
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INVALID_REQUEST, e.getErrorMessage(), __FILE__, __func__,
                               __LINE__);
    }
}

} // namespace

void JsonRpcGenerator::jsonToString(const JsonMessage& message, std::string& out)
{
    Json::Value root;
    buildJsonRpc(message, root);
    // FastWriter: sorted members, no blanks, and the trailing "\n" that frame
    // lengths count. One per thread; it keeps no state between messages.
    thread_local Json::FastWriter writer;
    // `out` is assigned only after every check has passed, so a throw leaves the caller's string
    // unchanged.
    out = writer.write(root);
}

void JsonRpcGenerator::buildJsonRpc(const JsonMessage& message, Json::Value& out)
{
    switch (message.getMessageType()) {
    case JSONRPC_REQUEST:
        buildRequest(message, out);
        break;
    case JSONRPC_NOTIFICATION:
        buildNotification(message, out);
        break;
    case JSONRPC_RESULT:
    case JSONRPC_ERROR:
        buildResponse(message, out);
        break;
    default:
        // NONE and any unlisted value land here, with code -32700.
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_JSON_PARSE_ERROR, "Invalid Message Type has set", __FILE__,
                               __func__, __LINE__);
    }
}

void JsonRpcGenerator::buildRequest(const JsonMessage& message, Json::Value& out)
{
    out["jsonrpc"] = kJsonRpcVersion;
    const std::string& method = message.getMethod();
    // A request needs a non-empty method and a non-null id; params are optional.
    if (method.empty())
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INVALID_REQUEST, "method is not set", __FILE__, __func__,
                               __LINE__);
    out["method"] = method;
    const JsonRpcID& id = message.getRequestId();
    if (id.isNull())
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INVALID_REQUEST, "Invalid id", __FILE__, __func__, __LINE__);
    out["id"] = idToJson(id);
    const Json::Value& params = message.getParams();
    // The default Json::Value is null and is omitted, while an explicit empty object is still
    // written as "params":{}.
    if (!params.isNull())
        out["params"] = params;
}

void JsonRpcGenerator::buildNotification(const JsonMessage& message, Json::Value& out)
{
    // No id is written, even if one is set on the message.
    out["jsonrpc"] = kJsonRpcVersion;
    const std::string& method = message.getMethod();
    if (method.empty())
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INVALID_NOTIFICATION, __FILE__, __func__, __LINE__);
    out["method"] = method;
    const Json::Value& params = message.getParams();
    if (!params.isNull())
        out["params"] = params;
}

// Both RESULT and ERROR arrive here. The type does not choose the member: whichever of result and
// error is non-null is written, and with both null only "jsonrpc" and "id" appear.
void JsonRpcGenerator::buildResponse(const JsonMessage& message, Json::Value& out)
{
    out["jsonrpc"] = kJsonRpcVersion;
    const JsonRpcID& id = message.getRequestId();
    if (id.isNull())
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INVALID_RESPONSE, "id must be number or string", __FILE__,
                               __func__, __LINE__);
    out["id"] = idToJson(id);
    const Json::Value& result = message.getResult();
    const Json::Value& error = message.getError();
    if (!result.isNull() && !error.isNull())
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INVALID_RESPONSE, "result and error set at same time", __FILE__,
                               __func__, __LINE__);
    if (!result.isNull())
        out["result"] = result;
    if (!error.isNull())
        out["error"] = error;
}

} // namespace unifiedprotocol
