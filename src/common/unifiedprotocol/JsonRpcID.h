#pragma once

#include <cstdint>
#include <string>

namespace unifiedprotocol
{

// A JSON-RPC request identifier: null, one of four integer kinds, or a
// string. It keys every table of pending requests, so operator< is a strict
// order: kind first, then the value within the kind.
class JsonRpcID
{
public:
    enum JsonIdType : std::uint8_t {
        ID_NULL = 0,
        ID_INT = 1,
        ID_UINT = 2,
        ID_INT64 = 3,
        ID_UINT64 = 4,
        ID_STRING = 5,
    };

    JsonRpcID();
    JsonRpcID(int value);
    JsonRpcID(unsigned int value);
    JsonRpcID(long long value);
    JsonRpcID(unsigned long long value);
    JsonRpcID(std::string value);
    JsonRpcID(const char* value);

    JsonIdType getType() const { return m_type; }
    bool isNull() const { return m_type == ID_NULL; }

    // The value of the matching kind; any other kind throws JsonRpcIdConversionError.
    std::string asString() const;
    int asInt() const;
    unsigned int asUint() const;
    long long asInt64() const;
    unsigned long long asUint64() const;

    bool operator==(const JsonRpcID& other) const;
    bool operator!=(const JsonRpcID& other) const { return !(*this == other); }
    bool operator<(const JsonRpcID& other) const;

    // "null", "int", "uint", "int64", "uint64", "string"; empty for anything else.
    std::string idTypeToString(const JsonIdType& type) const;

private:
    JsonIdType m_type = ID_NULL;
    std::int32_t m_int = 0;
    std::uint32_t m_uint = 0;
    std::int64_t m_int64 = 0;
    std::uint64_t m_uint64 = 0;
    std::string m_string;
};

} // namespace unifiedprotocol
