/*
 * Checks SecretMask. A single value always becomes three stars. Masking JSON text replaces the
 * named members wherever they occur, and the rest still parses unchanged.
 */
#include "common/SecretMask.h"
#include "support/SecretLeak.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <sstream>

TEST(SecretMask, EveryValueBecomesThreeStars)
{
    EXPECT_EQ(SecretMask::mask(std::string("1234")), "***");
    EXPECT_EQ(SecretMask::mask(std::string()), "***");
    EXPECT_EQ(SecretMask::mask(QStringLiteral("secret-pin")), QStringLiteral("***"));
    EXPECT_EQ(SecretMask::mask("password"), "***");
}

TEST(SecretMask, NamedJsonMembersAreMaskedAtAnyDepth)
{
    const std::string text = R"({"jsonrpc":"2.0","method":"moderation.startModeration","id":4,)"
                             R"("params":{"moderationPassword":"hunter2","list":[{"StringCode":"8231"},)"
                             R"({"other":"kept"}],"keep":1}})";
    const std::string masked = SecretMask::maskJsonText(text, {"moderationPassword", "StringCode"});
    // containsSecret looks for the secret as a token, so a leak in any written form would fail
    // here.
    EXPECT_FALSE(containsSecret(masked, "hunter2")) << masked;
    EXPECT_FALSE(containsSecret(masked, "8231")) << masked;
    Json::Value parsed;
    std::istringstream in(masked);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &parsed, nullptr));
    EXPECT_EQ(parsed["params"]["moderationPassword"].asString(), "***");
    // The member inside an array element is masked too, and its sibling object is kept.
    EXPECT_EQ(parsed["params"]["list"][0]["StringCode"].asString(), "***");
    EXPECT_EQ(parsed["params"]["list"][1]["other"].asString(), "kept");
    EXPECT_EQ(parsed["method"].asString(), "moderation.startModeration");
    EXPECT_EQ(parsed["id"].asInt(), 4);
}

TEST(SecretMask, TextThatIsNotJsonIsMaskedWhole)
{
    // Text that does not parse cannot be masked member by member, so all of it is replaced.
    EXPECT_EQ(SecretMask::maskJsonText("pin=1234", {"pin"}), "***");
}
