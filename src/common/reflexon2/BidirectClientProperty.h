#pragma once

#include "common/reflexon2/ReceiverClientProperty.h"
#include "common/reflexon2/SenderClientProperty.h"

namespace Reflexon2
{

class BidirectClientProperty : public virtual SenderClientProperty, public virtual ReceiverClientProperty
{
public:
    // Copies only: moving a virtual base twice would empty its texts.
    BidirectClientProperty() = default;
    BidirectClientProperty(const BidirectClientProperty&) = default;
    BidirectClientProperty& operator=(const BidirectClientProperty&) = default;
};

} // namespace Reflexon2
