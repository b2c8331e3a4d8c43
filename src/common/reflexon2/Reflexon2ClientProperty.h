#pragma once

#include "common/reflexon2/BidirectClientProperty.h"

namespace Reflexon2
{

// This client's own property.
class Reflexon2ClientProperty : public BidirectClientProperty
{
public:
    // Copies only: moving a virtual base twice would empty its texts.
    Reflexon2ClientProperty() = default;
    Reflexon2ClientProperty(const Reflexon2ClientProperty&) = default;
    Reflexon2ClientProperty& operator=(const Reflexon2ClientProperty&) = default;
};

} // namespace Reflexon2
