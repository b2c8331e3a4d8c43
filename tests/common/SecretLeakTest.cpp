#include "support/SecretLeak.h"

#include <gtest/gtest.h>

// The check the secret-in-log tests rely on: it must find the secret however
// a leak would write it, and not the same digits in a clock, an address, a
// pointer or an identifier.
TEST(SecretLeak, FindsTheSecretAsATokenOnly)
{
    const struct
    {
        const char* text;
        bool leak;
    } cases[] = {
        {"5555", true},
        {"Login operator 5555", true},
        {"{\"Password\":\"5555\"}", true},
        {"pin=5555;", true},
        {"code:5555\n", true},
        {"[5555]", true},
        {"OnPeerAlive 855556", false},
        {"OnPeerAlive 5555123", false},
        {"Connect 127.0.0.1 55550", false},
        {"this=0x7f5555a0", false},
        {"hash ab5555cd", false},
        {"session 0f3c9a12-5555-4e7b-8a01-3c2d9e8f7a6b", false},
        {"{0f3c9a12-4e7b-5555-8a01-3c2d9e8f7a6b}", false},
        {"pin 5555-0f3c9a12-4e7b-8a01-3c2d-9e8f7a6b0000", true},
        {"nothing here", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsSecret(c.text, "5555"), c.leak) << c.text;
    EXPECT_TRUE(containsSecret("Login alice s3cretPw", "s3cretPw"));
    EXPECT_FALSE(containsSecret("Login alice s3cretPw2", "s3cretPw"));
    EXPECT_FALSE(containsSecret("anything", ""));
}
