#include "sdk/discovery/DevAnnounceToBaseStationProperty.h"
#include "sdk/discovery/OemTable.h"

#include <cstring>

namespace Reflexon2
{
namespace
{
struct ModelIdentity
{
    const char* prefix;
    unsigned int productId;
    unsigned int vendorId;
};

// Receivers that announce neither a product nor an OEM code are told apart
// by the beginning of their custom name; the first matching row wins, so the
// longer names come first.
const ModelIdentity kModels[] = {
    {"Gatra1K5s", 86017, 0x20000000}, {"Gatra1K5", 0x15000, 0x20000000}, {"Gatra1Ks", 0x10001, 0x20000000},
    {"Gatra1K", 0x10000, 0x20000000}, {"TOVC", 32, 0x10000000},          {"tovm", 16, 0x10000000},
};

void applyModelName(BaseStationProperty& receiver)
{
    for (const ModelIdentity& model : kModels) {
        if (receiver.CustomName.compare(0, std::strlen(model.prefix), model.prefix) == 0) {
            receiver.ProductID = model.productId;
            receiver.VendorID = model.vendorId;
            return;
        }
    }
}
} // namespace

void DevAnnounceToBaseStationProperty(BaseStationProperty& receiver, const CmdClient::DevAnnounceType& announce)
{
    receiver.ProtocolType = PROTOCOL_LEGACY;
    receiver.ClientModeration = false;
    receiver.ProtoVer[0] = announce.version[0];
    receiver.ProtoVer[1] = announce.version[1];
    receiver.ProtoVer[2] = 0;
    receiver.ProtoVer[3] = 0;
    for (int i = 0; i < 4; ++i)
        receiver.ProductVer[i] = announce.productVersion[i];
    std::memcpy(receiver.IpAddress, announce.address, 4);
    receiver.Port = announce.firstPort;
    receiver.WiFiSSID = announce.Ssid();
    receiver.RequestLoginCode = announce.loginCodeFlag == 0;
    receiver.LoginCodeLen = 4;
    receiver.LoginCodeAlph = false;
    receiver.ProductRange = "Pallad";
    receiver.CustomName = announce.CustomName();
    // Both codes are signed bytes on the wire.
    const int product = static_cast<signed char>(announce.productCode);
    const int oem = static_cast<signed char>(announce.oemCode);
    receiver.ProductID = static_cast<unsigned int>(product);
    receiver.VendorID = static_cast<unsigned int>(oem);
    receiver.VendorName = "Tolvane";
    if (product > 1 || oem > 1)
        OemTable::Current()->Apply(oem, product, receiver.VendorID, receiver.ProductID);
    else
        applyModelName(receiver);
}

} // namespace Reflexon2
