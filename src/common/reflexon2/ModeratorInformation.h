/*
 * Pairs a moderator's type, unknown by default, with its name.
 */
#pragma once

#include "common/reflexon2/Reflexon2Enums.h"

#include <string>

namespace Reflexon2
{

struct ModeratorInformation
{
    ModeratorType moderatorType = MODERATOR_UNKNOWN;
    std::string moderatorName;
};

} // namespace Reflexon2
