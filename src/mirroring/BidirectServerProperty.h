#pragma once

#include "mirroring/ReceiverServerProperty.h"
#include "mirroring/SenderServerProperty.h"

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
