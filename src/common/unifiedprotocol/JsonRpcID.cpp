/*
 * Implements the tagged request identifier. Each constructor sets the kind tag and only the field
 * of that kind, leaving the other fields at zero or empty. The accessors check the tag before
 * returning their field and throw JsonRpcIdConversionError, named with idTypeToString. Equality
 * and ordering compare the tag first and then only the field the tag selects, so the unused fields
 * never affect a comparison.
 */
#include "common/unifiedprotocol/JsonRpcID.h"

#include "common/unifiedprotocol/JsonRpcIdConversionError.h"

#include <map>

namespace unifiedprotocol
{

JsonRpcID::JsonRpcID() = default;

JsonRpcID::JsonRpcID(int value) : m_type(ID_INT), m_int(value)
{
}

JsonRpcID::JsonRpcID(unsigned int value) : m_type(ID_UINT), m_uint(value)
{
}

JsonRpcID::JsonRpcID(long long value) : m_type(ID_INT64), m_int64(value)
{
}

JsonRpcID::JsonRpcID(unsigned long long value) : m_type(ID_UINT64), m_uint64(value)
{
}

JsonRpcID::JsonRpcID(std::string value) : m_type(ID_STRING), m_string(std::move(value))
{
}

// A null pointer yields the string kind with an empty value, not ID_NULL, so it differs from a
// default-constructed id.
JsonRpcID::JsonRpcID(const char* value) : m_type(ID_STRING), m_string(value ? value : "")
{
}

std::string JsonRpcID::asString() const
{
    // No conversion between kinds: an id built from int 5 and read with asInt64 throws, reporting
    // from int to int64.
    if (m_type != ID_STRING)
        throw JsonRpcIdConversionError(idTypeToString(m_type), "string", __FILE__, __func__, __LINE__);
    return m_string;
}

int JsonRpcID::asInt() const
{
    if (m_type != ID_INT)
        throw JsonRpcIdConversionError(idTypeToString(m_type), "int", __FILE__, __func__, __LINE__);
    return m_int;
}

unsigned int JsonRpcID::asUint() const
{
    if (m_type != ID_UINT)
        throw JsonRpcIdConversionError(idTypeToString(m_type), "uint", __FILE__, __func__, __LINE__);
    return m_uint;
}

long long JsonRpcID::asInt64() const
{
    if (m_type != ID_INT64)
        throw JsonRpcIdConversionError(idTypeToString(m_type), "int64", __FILE__, __func__, __LINE__);
    return m_int64;
}

unsigned long long JsonRpcID::asUint64() const
{
    if (m_type != ID_UINT64)
        throw JsonRpcIdConversionError(idTypeToString(m_type), "uint64", __FILE__, __func__, __LINE__);
    return m_uint64;
}

bool JsonRpcID::operator==(const JsonRpcID& other) const
{
    // Ids of different kinds are never equal, so JsonRpcID(1) and JsonRpcID(1u) are different
    // keys.
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case ID_INT:
        return m_int == other.m_int;
    case ID_UINT:
        return m_uint == other.m_uint;
    case ID_INT64:
        return m_int64 == other.m_int64;
    case ID_UINT64:
        return m_uint64 == other.m_uint64;
    case ID_STRING:
        return m_string == other.m_string;
    default:
        // Only ID_NULL reaches here, so any two null ids are equal.
        return true;
    }
}

bool JsonRpcID::operator<(const JsonRpcID& other) const
{
    // Kinds sort in enum order, so JsonRpcID(-1) sorts before JsonRpcID(0u), and every number
    // sorts before any string.
    if (m_type != other.m_type)
        return m_type < other.m_type;
    switch (m_type) {
    case ID_INT:
        return m_int < other.m_int;
    case ID_UINT:
        return m_uint < other.m_uint;
    case ID_INT64:
        return m_int64 < other.m_int64;
    case ID_UINT64:
        return m_uint64 < other.m_uint64;
    case ID_STRING:
        // std::string compares as unsigned bytes, shorter prefix first.
        return m_string < other.m_string;
    default:
        // Neither of two nulls is less than the other, which matches operator== for a strict weak
        // order.
        return false;
    }
}

std::string JsonRpcID::idTypeToString(const JsonIdType& type) const
{
    static const std::map<int, std::string> names = {
        {ID_NULL, "null"},   {ID_INT, "int"},       {ID_UINT, "uint"},
        {ID_INT64, "int64"}, {ID_UINT64, "uint64"}, {ID_STRING, "string"},
    };
    const auto it = names.find(type);
    return it == names.end() ? std::string() : it->second;
}

} // namespace unifiedprotocol
