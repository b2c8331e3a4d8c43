#pragma once

#include "common/reflexon2/ClientProperty.h"
#include "common/reflexon2/ReceiverProperty.h"

namespace Reflexon2
{

class ReceiverClientProperty : public virtual ReceiverProperty, public virtual ClientProperty
{
public:
    // Copies only: moving a virtual base twice would empty its texts.
    ReceiverClientProperty() = default;
    ReceiverClientProperty(const ReceiverClientProperty&) = default;
    ReceiverClientProperty& operator=(const ReceiverClientProperty&) = default;
};

} // namespace Reflexon2
