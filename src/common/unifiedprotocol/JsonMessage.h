#pragma once

#include "common/unifiedprotocol/JsonMessageType.h"
#include "common/unifiedprotocol/JsonRpcID.h"

#include <json/value.h>

#include <string>

namespace unifiedprotocol
{

// One JSON-RPC 2.0 message, a value that owns all its members. Used by one
// thread at a time. Getters return references into the message: copy what
// must outlive it or a later set.
class JsonMessage
{
public:
    JsonMessage();
    // Parses a received text; throws JsonRpcException and nothing else.
    explicit JsonMessage(const std::string& text);

    void setMessageType(JsonMessageType type) { m_type = type; }
    JsonMessageType getMessageType() const { return m_type; }

    void setMethod(std::string method) { m_method = std::move(method); }
    const std::string& getMethod() const { return m_method; }

    void setRequestId(JsonRpcID id) { m_id = std::move(id); }
    const JsonRpcID& getRequestId() const { return m_id; }

    void setResult(Json::Value result) { m_result = std::move(result); }
    const Json::Value& getResult() const { return m_result; }

    void setParams(Json::Value params) { m_params = std::move(params); }
    const Json::Value& getParams() const { return m_params; }

    void setError(Json::Value error) { m_error = std::move(error); }
    const Json::Value& getError() const { return m_error; }

    // The compact wire text, ending in "\n"; throws JsonRpcException.
    std::string toString() const;

    // Typed member readers of the parameter records. A missing key changes
    // nothing; a member of the wrong type (null included) leaves `out` alone
    // and appends " :<key>-required type is <type>" to `errors`. Only an
    // `object` that is neither an object nor null throws (Json::LogicError).
    static void jsonFillString(const Json::Value& object, const std::string& key, std::string& out,
                               std::string& errors);
    static void jsonFillUint(const Json::Value& object, const std::string& key, unsigned int& out, std::string& errors);
    static void jsonFillInt(const Json::Value& object, const std::string& key, int& out, std::string& errors);
    static void jsonFillBool(const Json::Value& object, const std::string& key, bool& out, std::string& errors);
    static void jsonFillDouble(const Json::Value& object, const std::string& key, double& out, std::string& errors);

private:
    JsonMessageType m_type = JSONRPC_NONE;
    std::string m_method;
    JsonRpcID m_id;
    Json::Value m_result;
    Json::Value m_params;
    Json::Value m_error;
};

} // namespace unifiedprotocol
