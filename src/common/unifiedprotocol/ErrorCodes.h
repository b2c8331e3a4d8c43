#pragma once

#include <cstdint>
#include <string>

namespace unifiedprotocol
{

// Application error codes of error replies and failure notifications. The
// type is unsigned 32-bit because a peer's reply may carry any such code.
enum ErrorCodes : std::uint32_t {
    ERROR_INVALID = 1000,
    ERROR_MODULE_LISTENER_NOT_CONFIGURED = 1001,
    ERROR_JSON_PARSER = 1002,
    ERROR_REQUIRED_PARAMETER_NOT_RECEIVED = 1003,
    ERROR_INVALID_PARAMETER = 1004,
    ERROR_INVALID_STATE_OPERATION = 1005,
    ERROR_INVALID_PROTOCOL_ROLE = 1006,
    ERROR_RESPONSE_NOT_RECEIVED = 1007,
    ERROR_UNSUPPORTED_CLIENT_TYPE = 2001,
    ERROR_LAYOUT_OPTION_NOT_SUPPORTED = 3001,
    ERROR_SCREEN_IS_FULL = 3002,
    ERROR_SHARING_NOT_ALLOWED = 3003,
    ERROR_UPDATE_IN_PROGRESS = 3004,
    ERROR_NO_SCREEN_ATTACHED = 3005,
    ERROR_SLOT_DOES_NOT_EXIST = 3100,
    ERROR_UNSHARING_NOT_ALLOWED = 3101,
    ERROR_RESOURCE_ADDITION_FAILED = 4001,
    ERROR_USER_IS_LOCKED = 5001,
    ERROR_NO_COMMON_AUTHENTICATION_BOX_TYPE = 5002,
    ERROR_UNDEFINED_AUTHENTICATION_ERROR = 5003,
};

// The fixed text of a code; "Invalid" for a value outside the table.
std::string errorCodesToString(ErrorCodes code);
// The code whose text matches exactly; 0 (no code) for any other text.
ErrorCodes stringToErrorCodes(std::string text);

} // namespace unifiedprotocol
