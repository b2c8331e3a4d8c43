#pragma once

#include "common/reflexon2/CommonProperty.h"

namespace Reflexon2
{

// Role: the sender's own identity.
class SenderProperty : public virtual CommonProperty
{
public:
    // The sender's user name; not owned.
    const char* UserName = nullptr;
};

} // namespace Reflexon2
