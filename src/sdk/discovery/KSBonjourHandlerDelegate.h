#pragma once

#include "sdk/discovery/BonjourService.h"

namespace Reflexon2
{

// Receives the services that a KSBonjourHandler has resolved.
class KSBonjourHandlerDelegate
{
public:
    virtual ~KSBonjourHandlerDelegate() = default;
    virtual void BonjourDidDiscoverReflexonService(const BonjourService& service) = 0;
};

} // namespace Reflexon2
