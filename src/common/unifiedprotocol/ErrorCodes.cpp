/*
 * Maps each application error code to a fixed English text and back, through one table built on
 * first use. Looking up a code is a map search; looking up a text walks every entry.
 */
#include "common/unifiedprotocol/ErrorCodes.h"

#include <map>

namespace unifiedprotocol
{

namespace
{

const std::map<ErrorCodes, std::string>& table()
{
    // A function-local static is built on its first call, so callers from other units' static
    // initialisers still find it filled.
    static const std::map<ErrorCodes, std::string> texts = {
        {ERROR_INVALID, "Invalid"},
        {ERROR_MODULE_LISTENER_NOT_CONFIGURED, "Module listerner not configured"},
        {ERROR_JSON_PARSER, "Json parser error"},
        {ERROR_REQUIRED_PARAMETER_NOT_RECEIVED, "Required parameter not(/invalid) received"},
        {ERROR_INVALID_PARAMETER, "Invalid parameter received"},
        {ERROR_INVALID_STATE_OPERATION, "Invalid state operation"},
        {ERROR_INVALID_PROTOCOL_ROLE, "Invalid protocol role"},
        {ERROR_RESPONSE_NOT_RECEIVED, "Response not received"},
        {ERROR_UNSUPPORTED_CLIENT_TYPE, "Unsupported client type"},
        {ERROR_LAYOUT_OPTION_NOT_SUPPORTED, "Layout option not supported"},
        {ERROR_SCREEN_IS_FULL, "Screen is full"},
        {ERROR_SHARING_NOT_ALLOWED, "Sharing not allowed"},
        {ERROR_UPDATE_IN_PROGRESS, "Update in progress"},
        {ERROR_NO_SCREEN_ATTACHED, "No screen attached"},
        {ERROR_SLOT_DOES_NOT_EXIST, "Slot does not exist"},
        {ERROR_UNSHARING_NOT_ALLOWED, "Unsharing not allowed"},
        {ERROR_RESOURCE_ADDITION_FAILED, "Resource addition failed"},
        {ERROR_USER_IS_LOCKED, "User is locked"},
        {ERROR_NO_COMMON_AUTHENTICATION_BOX_TYPE, "No common authentication box type found"},
        {ERROR_UNDEFINED_AUTHENTICATION_ERROR, "Undefined authentication error"},
    };
    return texts;
}

} // namespace

std::string errorCodesToString(ErrorCodes code)
{
    const auto it = table().find(code);
    // A code outside the table, such as 1008, gives "Invalid", the text of ERROR_INVALID.
    // Converting that text back therefore returns 1000, not 1008.
    return it == table().end() ? std::string("Invalid") : it->second;
}

// The same table read backwards, so the two conversions stay inverse.
ErrorCodes stringToErrorCodes(std::string text)
{
    // Matching is exact and case-sensitive: "invalid" matches no entry. The texts are distinct, so
    // at most one entry matches.
    for (const auto& entry : table())
        if (entry.second == text)
            return entry.first;
    // 0 is no enumerator, so callers can test for it as "no code".
    return static_cast<ErrorCodes>(0);
}

} // namespace unifiedprotocol
