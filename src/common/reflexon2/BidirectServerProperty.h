#pragma once

#include "common/reflexon2/ReceiverServerProperty.h"
#include "common/reflexon2/SenderServerProperty.h"

namespace Reflexon2
{

class BidirectServerProperty : public virtual SenderServerProperty, public virtual ReceiverServerProperty
{
public:
    // Copies only: moving a virtual base twice would empty its texts.
    BidirectServerProperty() = default;
    BidirectServerProperty(const BidirectServerProperty&) = default;
    BidirectServerProperty& operator=(const BidirectServerProperty&) = default;
};

} // namespace Reflexon2
