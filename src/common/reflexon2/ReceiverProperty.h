#pragma once

#include "common/reflexon2/CommonProperty.h"

namespace Reflexon2
{

// Role: an endpoint that shows streams.
class ReceiverProperty : public virtual CommonProperty
{
public:
};

} // namespace Reflexon2
