#pragma once

#include <cstdint>

namespace unifiedprotocol
{

// Authentication box types as negotiated on the wire ("dcap", "dca", "pa",
// "null"); unknown texts read as null.
enum AuthenticationType : std::int32_t {
    AUTH_TYPE_INVALID = 0,
    AUTH_TYPE_DCAP = 1,
    AUTH_TYPE_DCA = 2,
    AUTH_TYPE_PA = 3,
    AUTH_TYPE_NULL = 4,
};

// How the receiver's PIN is made up ("none", "numeric", "alphanumeric");
// unknown texts read as numeric.
enum PincodeType : std::int32_t {
    PINCODE_NONE = 0,
    PINCODE_NUMERIC = 1,
    PINCODE_ALPHANUMERIC = 2,
};

} // namespace unifiedprotocol
