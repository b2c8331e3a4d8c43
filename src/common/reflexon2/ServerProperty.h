#pragma once

#include "common/reflexon2/CommonProperty.h"

namespace Reflexon2
{

// Role: an endpoint that accepts connections.
class ServerProperty : public virtual CommonProperty
{
public:
    // First port of a discovered receiver.
    unsigned short Port = 0;
};

} // namespace Reflexon2
