#pragma once

#include "common/reflexon2/SenderProperty.h"
#include "common/reflexon2/ServerProperty.h"

namespace Reflexon2
{

class SenderServerProperty : public virtual SenderProperty, public virtual ServerProperty
{
public:
    // Copies only: moving a virtual base twice would empty its texts.
    SenderServerProperty() = default;
    SenderServerProperty(const SenderServerProperty&) = default;
    SenderServerProperty& operator=(const SenderServerProperty&) = default;
};

} // namespace Reflexon2
