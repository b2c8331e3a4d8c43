/*
 * Severity of a message shown to the user, as fixed integer values.
 */
#pragma once

#include <cstdint>

namespace unifiedprotocol
{

enum ShowMessageLevel : std::int32_t {
    SHOW_MESSAGE_INFO = 0,
    SHOW_MESSAGE_WARNING = 1,
    SHOW_MESSAGE_ERROR = 2,
};

} // namespace unifiedprotocol
