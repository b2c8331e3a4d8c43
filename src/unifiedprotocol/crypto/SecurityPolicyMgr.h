#pragma once

// Which USB communication protocols this side supports, and which one to use
// against a peer's offer. One instance per process through Instance().
class SecurityPolicyMgr
{
public:
    enum eUSBCommunicationProtocol : int {
        USB_PROTOCOL_NONE = 0,
        USB_PROTOCOL_1 = 1,
        USB_PROTOCOL_2 = 2,
        USB_PROTOCOL_BOTH = 3,
    };

    SecurityPolicyMgr(bool protocol1Supported, bool protocol2Supported);

    // Protocol 1 supported, protocol 2 not.
    static SecurityPolicyMgr& Instance();

    eUSBCommunicationProtocol GetSupportedUsbProtocols() const;
    eUSBCommunicationProtocol NegotiateUsbProtocol(eUSBCommunicationProtocol peerOffer) const;
    // 3 and 2 map to themselves, every other value to 1.
    static eUSBCommunicationProtocol NumberToUsbProtocols(unsigned char number);
    static unsigned char UsbProtocolsToNumber(eUSBCommunicationProtocol protocols);

private:
    bool _protocol1Supported;
    bool _protocol2Supported;
};
