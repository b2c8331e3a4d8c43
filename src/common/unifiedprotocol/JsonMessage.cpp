/*
 * Bridges the message value to wire text through the parser and the generator, and offers typed
 * readers for members of parameter objects. Each reader is a thin call of one template, which
 * receives a jsoncpp type test and the matching conversion.
 */
#include "common/unifiedprotocol/JsonMessage.h"

#include "common/unifiedprotocol/JsonRpcGenerator.h"
#include "common/unifiedprotocol/JsonRpcParser.h"

namespace unifiedprotocol
{

JsonMessage::JsonMessage() = default;

JsonMessage::JsonMessage(const std::string& text)
{
    // The parser fills this object in place. If it throws, construction fails and no message
    // exists.
    JsonRpcParser().stringToJson(text, *this);
}

std::string JsonMessage::toString() const
{
    std::string text;
    // The generator builds the JSON tree and writes it into the local string, which is then
    // returned.
    JsonRpcGenerator().jsonToString(*this, text);
    return text;
}

namespace
{

// Shared shape of the readers: absent leaves all alone, wrong type records.
template <typename T, typename Accepts, typename Convert>
void fill(const Json::Value& object, const std::string& key, T& out, std::string& errors, const char* suffix,
          Accepts accepts, Convert convert)
{
    if (!object.isMember(key))
        return;
    // `object` is const, so this operator[] only reads and never adds a member.
    const Json::Value& member = object[key];
    if (!member.isNull() && accepts(member)) {
        out = convert(member);
        return;
    }
    // Errors accumulate in call order. For example, reading "port" as uint from {"port":"80"}
    // appends " :port-required type is uint".
    errors += " :";
    errors += key;
    errors += suffix;
}

} // namespace

void JsonMessage::jsonFillString(const Json::Value& object, const std::string& key, std::string& out,
                                 std::string& errors)
{
    fill(
        object, key, out, errors, "-required type is string", [](const Json::Value& v) { return v.isString(); },
        [](const Json::Value& v) { return v.asString(); });
}

void JsonMessage::jsonFillUint(const Json::Value& object, const std::string& key, unsigned int& out,
                               std::string& errors)
{
    // isUInt accepts any number that is whole and fits unsigned 32 bits, so 5.0 is read as 5 and
    // -1 is refused.
    fill(
        object, key, out, errors, "-required type is uint", [](const Json::Value& v) { return v.isUInt(); },
        [](const Json::Value& v) { return v.asUInt(); });
}

void JsonMessage::jsonFillInt(const Json::Value& object, const std::string& key, int& out, std::string& errors)
{
    fill(
        object, key, out, errors, "-required type is int", [](const Json::Value& v) { return v.isInt(); },
        [](const Json::Value& v) { return v.asInt(); });
}

void JsonMessage::jsonFillBool(const Json::Value& object, const std::string& key, bool& out, std::string& errors)
{
    // Only true and false pass; 0 and 1 are refused.
    fill(
        object, key, out, errors, "-required type is bool", [](const Json::Value& v) { return v.isBool(); },
        [](const Json::Value& v) { return v.asBool(); });
}

void JsonMessage::jsonFillDouble(const Json::Value& object, const std::string& key, double& out, std::string& errors)
{
    // isDouble accepts any JSON number, integers included.
    fill(
        object, key, out, errors, "-required type is double", [](const Json::Value& v) { return v.isDouble(); },
        [](const Json::Value& v) { return v.asDouble(); });
}

} // namespace unifiedprotocol
