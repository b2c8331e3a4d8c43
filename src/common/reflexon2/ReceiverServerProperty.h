#pragma once

#include "common/reflexon2/ReceiverProperty.h"
#include "common/reflexon2/ServerProperty.h"

namespace Reflexon2
{

class ReceiverServerProperty : public virtual ReceiverProperty, public virtual ServerProperty
{
public:
    // Copies only: moving a virtual base twice would empty its texts.
    ReceiverServerProperty() = default;
    ReceiverServerProperty(const ReceiverServerProperty&) = default;
    ReceiverServerProperty& operator=(const ReceiverServerProperty&) = default;
};

} // namespace Reflexon2
