/*
 * Receiver record on top of the bidirectional server role. It adds Wi-Fi and host names,
 * login-code settings and product, model and custom names; each added field starts empty, false or
 * zero.
 */
#pragma once

#include "common/reflexon2/BidirectServerProperty.h"

#include <string>

namespace Reflexon2
{

// Everything known of one receiver.
class BaseStationProperty : public BidirectServerProperty
{
public:
    // Endpoint type 100 marks a receiver.
    BaseStationProperty() { EndpointType = 100; }
    BaseStationProperty(const BaseStationProperty&) = default;
    BaseStationProperty& operator=(const BaseStationProperty&) = default;

    std::string WiFiSSID;
    std::string HostName;
    bool ClientModeration = false;
    bool RequestLoginCode = false;
    unsigned short LoginCodeLen = 0;
    bool LoginCodeAlph = false;
    std::string ProductRange;
    std::string ModelName;
    std::string CustomName;
};

} // namespace Reflexon2
