#pragma once

#include <json/value.h>

#include <string>

namespace unifiedprotocol
{

class JsonMessage;

// Reads JSON-RPC 2.0 text into a JsonMessage. stringToJson turns every
// failure, including the JSON library's own exceptions, into a
// JsonRpcException and leaves `out` untouched when it throws. The step
// operations below it expect a root that is already known to be an object.
class JsonRpcParser
{
public:
    void stringToJson(const std::string& text, JsonMessage& out);
    bool validateRpcVersion(Json::Value& root);
    void parseObjectType(Json::Value& root, JsonMessage& out);
    void parseJsonMethodType(Json::Value& root, JsonMessage& out);
    void parseJsonRequest(Json::Value& root, JsonMessage& out);
    void parseJsonNotification(Json::Value& root, JsonMessage& out);
    void parseJsonResponse(Json::Value& root, JsonMessage& out);
    void validateAndSetRequestId(Json::Value& root, JsonMessage& out);
};

} // namespace unifiedprotocol
