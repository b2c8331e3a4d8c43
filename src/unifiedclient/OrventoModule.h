/*
 * Declares the shared wire names as static strings, defined once in the matching source file. Also
 * declares the two plain records that the module copies to and from message parameters, one per
 * notification direction.
 */
#pragma once

#include <string>

// Wire vocabulary and records of the product extension module "orvento".
struct OrventoModule
{
    static const std::string CLIENTNOTIFICATION_METHOD;
    static const std::string BUTTONSERIALNUMBER_PARAM;
    static const std::string BUTTONMACADDRESS_PARAM;
    static const std::string BUTTONFIRMWAREVERSION_PARAM;
    static const std::string BUTTONMODEL_PARAM;
    static const std::string BASEUNITNOTIFICATION_METHOD;
    static const std::string BASEUNITVERSION_PARAM;
    static const std::string CLIENTVERSION_PARAM;
    static const std::string ROOMNAME_PARAM;
};

// Filled from or written to the client notification; each field maps to one BUTTON*_PARAM key.
struct ClientNotificationParams
{
    std::string buttonSerialNumber;
    std::string buttonMACAddress;
    std::string buttonFirmwareVersion;
    std::string buttonModel;
};

// Filled from or written to the base-unit notification; buttonFirmwareVersion uses the same key as
// in the client notification.
struct BaseUnitNotificationParams
{
    std::string baseUnitVersion;
    std::string clientVersion;
    std::string buttonFirmwareVersion;
    std::string roomName;
};
