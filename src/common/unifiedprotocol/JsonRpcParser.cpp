#include "common/unifiedprotocol/JsonRpcParser.h"

#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcErrors.h"
#include "common/unifiedprotocol/JsonRpcException.h"

#include <json/reader.h>

#include <cstring>

namespace unifiedprotocol
{

namespace
{

constexpr char kJsonRpcVersion[] = "2.0";

// The member or null, in one look-up. Read through a const reference: a
// non-const operator[] would add the member.
const Json::Value* member(const Json::Value& object, const char* key)
{
    return object.find(key, key + std::strlen(key));
}

// Present and not null.
bool hasValue(const Json::Value& object, const char* key)
{
    const Json::Value* value = member(object, key);
    return value && !value->isNull();
}

} // namespace

void JsonRpcParser::stringToJson(const std::string& text, JsonMessage& out)
{
    if (text.empty())
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_JSON_PARSE_ERROR, "string is empty", __FILE__, __func__,
                               __LINE__);
    // Filled on a fresh message, moved in only on success, so that a failure
    // leaves the caller's message as it was.
    JsonMessage parsed;
    try {
        Json::Value root;
        // The tolerant reader: comments allowed (not kept), any value as root.
        // One per thread; parsing the text in place spares the reader's copy.
        thread_local Json::Reader reader;
        if (!reader.parse(text.data(), text.data() + text.size(), root, false))
            throw JsonRpcException(JsonRpcErrors::ERROR_RPC_JSON_PARSE_ERROR, __FILE__, __func__, __LINE__);
        if (!validateRpcVersion(root))
            throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INTERNAL_ERROR, "Json Rpc Version is not valid", __FILE__,
                                   __func__, __LINE__);
        parseObjectType(root, parsed);
    } catch (const JsonRpcException&) {
        throw;
    } catch (const std::exception& e) {
        // The JSON library's own errors (a method that is an array, nesting too
        // deep, ...) must not reach the network thread as anything else.
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INVALID_REQUEST, e.what(), __FILE__, __func__, __LINE__);
    }
    out = std::move(parsed);
}

bool JsonRpcParser::validateRpcVersion(Json::Value& root)
{
    const Json::Value& object = root;
    if (!object.isObject())
        return false;
    const Json::Value* version = member(object, "jsonrpc");
    const char* begin = nullptr;
    const char* end = nullptr;
    return version && version->isString() && version->getString(&begin, &end) &&
        size_t(end - begin) == sizeof kJsonRpcVersion - 1 &&
        std::memcmp(begin, kJsonRpcVersion, sizeof kJsonRpcVersion - 1) == 0;
}

void JsonRpcParser::parseObjectType(Json::Value& root, JsonMessage& out)
{
    const Json::Value& object = root;
    if (hasValue(object, "method"))
        parseJsonMethodType(root, out);
    else if (member(object, "id"))
        parseJsonResponse(root, out);
    else
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INTERNAL_ERROR, "Invalid Packet", __FILE__, __func__, __LINE__);
}

void JsonRpcParser::parseJsonMethodType(Json::Value& root, JsonMessage& out)
{
    const Json::Value& object = root;
    // Numbers and booleans become their text; arrays and objects make the
    // JSON library throw, which stringToJson reports.
    const Json::Value* method = member(object, "method");
    out.setMethod(method ? method->asString() : std::string());
    if (member(object, "id")) {
        out.setMessageType(JSONRPC_REQUEST);
        parseJsonRequest(root, out);
    } else {
        out.setMessageType(JSONRPC_NOTIFICATION);
        parseJsonNotification(root, out);
    }
}

void JsonRpcParser::parseJsonRequest(Json::Value& root, JsonMessage& out)
{
    validateAndSetRequestId(root, out);
    parseJsonNotification(root, out);
}

void JsonRpcParser::parseJsonNotification(Json::Value& root, JsonMessage& out)
{
    // The parsed tree is ours: its members move rather than copy.
    out.setParams(hasValue(root, "params") ? std::move(root["params"]) : Json::Value());
}

void JsonRpcParser::parseJsonResponse(Json::Value& root, JsonMessage& out)
{
    const Json::Value& object = root;
    validateAndSetRequestId(root, out);
    const bool hasResult = hasValue(object, "result");
    const bool hasError = hasValue(object, "error");
    if (hasResult && hasError)
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INVALID_RESPONSE, "error and result can't be set at same time",
                               __FILE__, __func__, __LINE__);
    out.setResult(hasResult ? std::move(root["result"]) : Json::Value());
    out.setError(hasError ? std::move(root["error"]) : Json::Value());
    if (hasResult)
        out.setMessageType(JSONRPC_RESULT);
    else if (hasError)
        out.setMessageType(JSONRPC_ERROR);
}

void JsonRpcParser::validateAndSetRequestId(Json::Value& root, JsonMessage& out)
{
    const Json::Value& id = static_cast<const Json::Value&>(root)["id"];
    if (id.isString())
        out.setRequestId(JsonRpcID(id.asString()));
    else if (id.isInt())
        out.setRequestId(JsonRpcID(id.asInt()));
    else if (id.isUInt())
        out.setRequestId(JsonRpcID(id.asUInt()));
    else if (id.isInt64())
        out.setRequestId(JsonRpcID(static_cast<long long>(id.asInt64())));
    else if (id.isUInt64())
        out.setRequestId(JsonRpcID(static_cast<unsigned long long>(id.asUInt64())));
    else if (id.isNull())
        out.setRequestId(JsonRpcID());
    else
        throw JsonRpcException(JsonRpcErrors::ERROR_RPC_INTERNAL_ERROR, "invalid id received", __FILE__, __func__,
                               __LINE__);
}

} // namespace unifiedprotocol
