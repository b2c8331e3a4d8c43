#pragma once

#include "legacy/CmdClient.h"
#include "common/reflexon2/BaseStationProperty.h"

namespace Reflexon2
{

// Fills a receiver property record from a first-generation announcement that
// has been taken in (CmdClient::TakeInAnnounce). Fields it does not name keep
// their values.
void DevAnnounceToBaseStationProperty(BaseStationProperty& receiver, const CmdClient::DevAnnounceType& announce);

} // namespace Reflexon2
