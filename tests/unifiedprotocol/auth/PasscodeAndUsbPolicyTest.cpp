/*
 * Checks that PasscodeGenerator keeps random passcodes within their length and character space. It
 * also checks that counter mode gives the same passcodes for the same key and counter, and that it
 * refuses bad lengths or keys. SecurityPolicyMgr is checked for how it picks a USB protocol from
 * its two support flags and a peer's offer.
 */
#include "unifiedprotocol/crypto/PasscodeGenerator.h"
#include "unifiedprotocol/crypto/SecurityPolicyMgr.h"

#include <gtest/gtest.h>

namespace
{

// True when every character of text appears in alphabet; an empty text also passes, because
// find_first_not_of then finds nothing.
bool onlyFrom(const std::string& text, const std::string& alphabet)
{
    return text.find_first_not_of(alphabet) == std::string::npos;
}

} // namespace

TEST(PasscodeGenerator, RandomPasscodesUseTheirSpaceOnly)
{
    PasscodeGenerator numeric(PasscodeGenerator::MODE_RANDOM, PasscodeGenerator::SPACE_NUMERIC, 6);
    PasscodeGenerator alpha(PasscodeGenerator::MODE_RANDOM, PasscodeGenerator::SPACE_ALPHANUMERIC, 64);
    // Twenty draws per generator give some spread, and in none of them does the alphanumeric space
    // produce 'O' or '0'.
    for (int i = 0; i < 20; ++i) {
        const std::string code = numeric.getNextPasscode();
        EXPECT_EQ(code.size(), 6u);
        EXPECT_TRUE(onlyFrom(code, "0123456789")) << code;
        const std::string word = alpha.getNextPasscode();
        EXPECT_EQ(word.size(), 64u);
        EXPECT_EQ(word.find('O'), std::string::npos);
        EXPECT_EQ(word.find('0'), std::string::npos);
    }
    // Length zero yields an empty passcode, while Space(2) yields the text "ERROR" instead of a
    // passcode.
    EXPECT_EQ(PasscodeGenerator(PasscodeGenerator::MODE_RANDOM, PasscodeGenerator::SPACE_NUMERIC, 0).getNextPasscode(),
              "");
    EXPECT_EQ(PasscodeGenerator(PasscodeGenerator::MODE_RANDOM, PasscodeGenerator::Space(2), 4).getNextPasscode(),
              "ERROR");
}

TEST(PasscodeGenerator, CounterModeIsReproducibleFromKeyAndCounter)
{
    const std::string key(32, '\x42');
    PasscodeGenerator first(PasscodeGenerator::MODE_COUNTER, PasscodeGenerator::SPACE_NUMERIC, 4);
    PasscodeGenerator second(PasscodeGenerator::MODE_COUNTER, PasscodeGenerator::SPACE_NUMERIC, 4);
    first.setSessionKey(key);
    second.setSessionKey(key);
    first.setCounter(7);
    second.setCounter(7);
    // encryptBlock depends only on key and counter: equal inputs give equal blocks, and counters 7
    // and 8 give different ones.
    EXPECT_EQ(first.encryptBlock(7), second.encryptBlock(7));
    EXPECT_NE(first.encryptBlock(7), first.encryptBlock(8));
    std::vector<std::string> codes;
    for (int i = 0; i < 5; ++i) {
        const std::string code = first.getNextPasscode();
        EXPECT_EQ(code, second.getNextPasscode());
        EXPECT_EQ(code.size(), 4u);
        EXPECT_TRUE(onlyFrom(code, "0123456789"));
        codes.push_back(code);
    }
    // Each passcode advances the counter by one, so five draws starting at 7 end at 12.
    EXPECT_EQ(first.getCounter(), 12);
    PasscodeGenerator again(PasscodeGenerator::MODE_COUNTER, PasscodeGenerator::SPACE_NUMERIC, 4);
    again.setSessionKey(key);
    // Starting at 9 reproduces the third passcode, since that one was drawn at counter 7 + 2 = 9.
    again.setCounter(9);
    EXPECT_EQ(again.getNextPasscode(), codes[2]);

    // Refusals: wrong length (counter untouched), no usable key.
    PasscodeGenerator five(PasscodeGenerator::MODE_COUNTER, PasscodeGenerator::SPACE_NUMERIC, 5);
    five.setSessionKey(key);
    five.setCounter(3);
    // Counter mode refuses length 5 here while length 4 works.
    EXPECT_EQ(five.getNextPasscode(), "ERROR");
    EXPECT_EQ(five.getCounter(), 3);
    PasscodeGenerator shortKey(PasscodeGenerator::MODE_COUNTER, PasscodeGenerator::SPACE_ALPHANUMERIC, 4);
    // A 31-byte key, one short of the 32 bytes used above, makes encryptBlock return nothing and
    // the passcode "ERROR".
    shortKey.setSessionKey(std::string(31, 'k'));
    EXPECT_TRUE(shortKey.encryptBlock(1).empty());
    EXPECT_EQ(shortKey.getNextPasscode(), "ERROR");
}

TEST(SecurityPolicyMgr, NegotiatesAgainstThePeersOffer)
{
    struct Case
    {
        bool p1, p2;
        SecurityPolicyMgr::eUSBCommunicationProtocol offer, expected;
    };
    using P = SecurityPolicyMgr;
    // Traced from the table: supporting only protocol 1, an offer of 2 yields NONE and BOTH yields
    // 1; supporting only protocol 2, an offer of 1 still yields 2; supporting both yields 2 for an
    // offer of BOTH and for NONE.
    const Case cases[] = {
        {true, false, P::USB_PROTOCOL_1, P::USB_PROTOCOL_1},    {true, false, P::USB_PROTOCOL_2, P::USB_PROTOCOL_NONE},
        {true, false, P::USB_PROTOCOL_BOTH, P::USB_PROTOCOL_1}, {false, true, P::USB_PROTOCOL_1, P::USB_PROTOCOL_2},
        {true, true, P::USB_PROTOCOL_BOTH, P::USB_PROTOCOL_2},  {true, true, P::USB_PROTOCOL_NONE, P::USB_PROTOCOL_2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecurityPolicyMgr(c.p1, c.p2).NegotiateUsbProtocol(c.offer), c.expected)
            << c.p1 << c.p2 << " offer " << c.offer;
    // The shared instance reports protocol 1 only, while a manager built with both flags reports
    // BOTH.
    EXPECT_EQ(SecurityPolicyMgr::Instance().GetSupportedUsbProtocols(), P::USB_PROTOCOL_1);
    EXPECT_EQ(SecurityPolicyMgr(true, true).GetSupportedUsbProtocols(), P::USB_PROTOCOL_BOTH);
    // The number mappings are not an identity: 0 maps to protocol 1, and NONE maps to 1 while BOTH
    // maps to 3.
    EXPECT_EQ(SecurityPolicyMgr::NumberToUsbProtocols(0), P::USB_PROTOCOL_1);
    EXPECT_EQ(SecurityPolicyMgr::NumberToUsbProtocols(2), P::USB_PROTOCOL_2);
    EXPECT_EQ(SecurityPolicyMgr::UsbProtocolsToNumber(P::USB_PROTOCOL_NONE), 1);
    EXPECT_EQ(SecurityPolicyMgr::UsbProtocolsToNumber(P::USB_PROTOCOL_BOTH), 3);
}
