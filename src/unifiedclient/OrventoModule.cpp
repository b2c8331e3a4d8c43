/*
 * Defines the method and parameter names used on the wire by the orvento messages. Both the client
 * and the server module read and write parameters only through these constants, so the two sides
 * use identical keys.
 */
#include "unifiedclient/OrventoModule.h"

const std::string OrventoModule::CLIENTNOTIFICATION_METHOD = "orvento.clientNotification";
const std::string OrventoModule::BUTTONSERIALNUMBER_PARAM = "buttonSerialNumber";
const std::string OrventoModule::BUTTONMACADDRESS_PARAM = "buttonMACAddress";
const std::string OrventoModule::BUTTONFIRMWAREVERSION_PARAM = "buttonFirmwareVersion";
const std::string OrventoModule::BUTTONMODEL_PARAM = "buttonModel";
const std::string OrventoModule::BASEUNITNOTIFICATION_METHOD = "orvento.baseUnitNotification";
const std::string OrventoModule::BASEUNITVERSION_PARAM = "baseUnitVersion";
const std::string OrventoModule::CLIENTVERSION_PARAM = "clientVersion";
const std::string OrventoModule::ROOMNAME_PARAM = "roomName";
