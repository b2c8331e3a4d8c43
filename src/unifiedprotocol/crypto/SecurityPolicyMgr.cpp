/*
 * Holds two support flags and derives from them the supported set, the choice against a peer's
 * offer, and the mapping between the enum and its byte form.
 */
#include "unifiedprotocol/crypto/SecurityPolicyMgr.h"

SecurityPolicyMgr::SecurityPolicyMgr(bool protocol1Supported, bool protocol2Supported)
    : _protocol1Supported(protocol1Supported), _protocol2Supported(protocol2Supported)
{
}

SecurityPolicyMgr& SecurityPolicyMgr::Instance()
{
    // Built on first use and shared for the rest of the process.
    static SecurityPolicyMgr instance(true, false);
    return instance;
}

SecurityPolicyMgr::eUSBCommunicationProtocol SecurityPolicyMgr::GetSupportedUsbProtocols() const
{
    // Protocol 1 adds 1 and protocol 2 adds 2, so both give BOTH (3) and neither gives NONE (0).
    return static_cast<eUSBCommunicationProtocol>((_protocol1Supported ? 1 : 0) + (_protocol2Supported ? 2 : 0));
}

SecurityPolicyMgr::eUSBCommunicationProtocol
SecurityPolicyMgr::NegotiateUsbProtocol(eUSBCommunicationProtocol peerOffer) const
{
    // With Instance()'s flags, an offer of 1 or of both yields protocol 1, and an offer of 2
    // yields NONE.
    switch (peerOffer) {
    case USB_PROTOCOL_1:
        return _protocol1Supported ? USB_PROTOCOL_1 : USB_PROTOCOL_2;
    case USB_PROTOCOL_2:
        return _protocol2Supported ? USB_PROTOCOL_2 : USB_PROTOCOL_NONE;
    case USB_PROTOCOL_BOTH:
        return GetSupportedUsbProtocols() == USB_PROTOCOL_1 ? USB_PROTOCOL_1 : USB_PROTOCOL_2;
    default:
        return USB_PROTOCOL_2;
    }
}

SecurityPolicyMgr::eUSBCommunicationProtocol SecurityPolicyMgr::NumberToUsbProtocols(unsigned char number)
{
    if (number == 3)
        return USB_PROTOCOL_BOTH;
    if (number == 2)
        return USB_PROTOCOL_2;
    return USB_PROTOCOL_1;
}

unsigned char SecurityPolicyMgr::UsbProtocolsToNumber(eUSBCommunicationProtocol protocols)
{
    if (protocols == USB_PROTOCOL_BOTH)
        return 3;
    if (protocols == USB_PROTOCOL_2)
        return 2;
    return 1;
}
