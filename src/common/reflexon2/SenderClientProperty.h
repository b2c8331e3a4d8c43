#pragma once

#include "common/reflexon2/ClientProperty.h"
#include "common/reflexon2/SenderProperty.h"

namespace Reflexon2
{

class SenderClientProperty : public virtual SenderProperty, public virtual ClientProperty
{
public:
    // Copies only: moving a virtual base twice would empty its texts.
    SenderClientProperty() = default;
    SenderClientProperty(const SenderClientProperty&) = default;
    SenderClientProperty& operator=(const SenderClientProperty&) = default;
};

} // namespace Reflexon2
