#pragma once

#include "unifiedprotocol/core/ShowMessageLevel.h"

#include <string>

namespace unifiedprotocol
{

// A message to show to the peer's user.
struct ShowMessageParams
{
    std::string message;
    std::string title;
    ShowMessageLevel level = SHOW_MESSAGE_INFO;
};

} // namespace unifiedprotocol
