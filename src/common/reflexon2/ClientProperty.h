#pragma once

#include "common/reflexon2/CommonProperty.h"

#include <string>

namespace Reflexon2
{

// Role: a connecting client with its application type and user id.
class ClientProperty : public virtual CommonProperty
{
public:
    int AppType = 0;
    std::string UserID;
};

} // namespace Reflexon2
