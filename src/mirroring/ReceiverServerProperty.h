#pragma once

#include "mirroring/ReceiverProperty.h"
#include "mirroring/ServerProperty.h"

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
