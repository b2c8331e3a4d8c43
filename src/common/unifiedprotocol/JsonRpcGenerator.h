#pragma once

#include <json/value.h>

#include <string>

namespace unifiedprotocol
{

class JsonMessage;

// Writes a JsonMessage as compact JSON-RPC 2.0 text: members in ascending
// name order, no blanks, one trailing line feed. Every failure is a
// JsonRpcException. Stateless.
class JsonRpcGenerator
{
public:
    void jsonToString(const JsonMessage& message, std::string& out);
    void buildJsonRpc(const JsonMessage& message, Json::Value& out);
    void buildRequest(const JsonMessage& message, Json::Value& out);
    void buildNotification(const JsonMessage& message, Json::Value& out);
    void buildResponse(const JsonMessage& message, Json::Value& out);
};

} // namespace unifiedprotocol
