/*
 * Checks JsonRpcID ordering, equality and typed accessors, as well as JsonMessage's defaults and
 * field readers. Ids order first by kind, from null through int, uint, int64 and uint64 to string,
 * and then by value, which lets them key a std::map of pending requests. Both accessors and fill
 * readers accept only their own type. A refused accessor throws JsonRpcIdConversionError naming
 * both kinds, while a refused fill reader leaves its output alone and appends a note to an error
 * string.
 */
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcID.h"
#include "common/unifiedprotocol/JsonRpcIdConversionError.h"

#include <gtest/gtest.h>

#include <map>

using namespace unifiedprotocol;

TEST(JsonRpcID, OrdersByKindThenValue)
{
    // Ascending; every pair (i < j) must be strictly ordered.
    const std::vector<JsonRpcID> ascending = {
        JsonRpcID(),
        JsonRpcID(-1),
        JsonRpcID(0),
        JsonRpcID(7),
        JsonRpcID(0u),
        JsonRpcID(7u),
        JsonRpcID(4294967295u),
        JsonRpcID(-9223372036854775807LL - 1),
        JsonRpcID(5LL),
        JsonRpcID(0ULL),
        JsonRpcID(18446744073709551615ULL),
        JsonRpcID(""),
        JsonRpcID("ab"),
        JsonRpcID("abc"),
        JsonRpcID("b"),
        JsonRpcID(std::string("\x80")),
    };
    // Within a kind, values order numerically, yet int -1 precedes uint 0 because the kind decides
    // first. Strings compare byte by byte as unsigned values, so \x80 sorts after b, and the
    // prefix ab sorts before abc.
    for (size_t i = 0; i < ascending.size(); ++i) {
        EXPECT_FALSE(ascending[i] < ascending[i]) << i;
        EXPECT_TRUE(ascending[i] == ascending[i]) << i;
        for (size_t j = i + 1; j < ascending.size(); ++j) {
            EXPECT_TRUE(ascending[i] < ascending[j]) << i << " < " << j;
            EXPECT_FALSE(ascending[j] < ascending[i]) << j << " !< " << i;
            EXPECT_FALSE(ascending[i] == ascending[j]) << i << " != " << j;
        }
    }
    EXPECT_TRUE(JsonRpcID() == JsonRpcID());
    EXPECT_TRUE(JsonRpcID("x") == JsonRpcID(std::string("x")));
    // An embedded NUL counts: the three-byte id differs from a.
    EXPECT_FALSE(JsonRpcID(std::string("a\0b", 3)) == JsonRpcID("a"));
}

TEST(JsonRpcID, KeysAMapOfPendingRequests)
{
    std::map<JsonRpcID, int> pending;
    // The same number in different kinds makes different keys; only the second int 7 overwrites an
    // entry, leaving three keys.
    pending[JsonRpcID(7)] = 1;
    pending[JsonRpcID(7u)] = 2;
    pending[JsonRpcID("7")] = 3;
    pending[JsonRpcID(7)] = 4;
    ASSERT_EQ(3u, pending.size());
    EXPECT_EQ(4, pending[JsonRpcID(7)]);
    EXPECT_EQ(2, pending[JsonRpcID(7u)]);
}

TEST(JsonRpcID, ConversionsRefuseOtherKinds)
{
    EXPECT_EQ(5, JsonRpcID(5).asInt());
    EXPECT_EQ(5u, JsonRpcID(5u).asUint());
    EXPECT_EQ(-5LL, JsonRpcID(-5LL).asInt64());
    EXPECT_EQ(5ULL, JsonRpcID(5ULL).asUint64());
    EXPECT_EQ("s", JsonRpcID("s").asString());

    // what() names the source and target kinds, and getErrorMessage begins with that text followed
    // by ". [".
    try {
        JsonRpcID().asInt();
        FAIL() << "no exception";
    } catch (const JsonRpcIdConversionError& e) {
        EXPECT_STREQ("Inavlid json Rpc ID coversion from Id type: null to int", e.what());
        EXPECT_EQ("null", e.getFrom());
        EXPECT_EQ("int", e.getTo());
        EXPECT_EQ(0u, e.getErrorMessage().find(std::string(e.what()) + ". ["));
    }
    struct Case
    {
        JsonRpcID id;
        std::string expected;
    };
    const Case cases[] = {
        {JsonRpcID(5u), "Inavlid json Rpc ID coversion from Id type: uint to int"},
        {JsonRpcID(5), "Inavlid json Rpc ID coversion from Id type: int to string"},
        {JsonRpcID("5"), "Inavlid json Rpc ID coversion from Id type: string to uint64"},
        {JsonRpcID(5LL), "Inavlid json Rpc ID coversion from Id type: int64 to uint"},
        {JsonRpcID(5ULL), "Inavlid json Rpc ID coversion from Id type: uint64 to int64"},
    };
    const auto attempt = [](const JsonRpcID& id, const std::string& target) {
        if (target == "int")
            id.asInt();
        if (target == "string")
            id.asString();
        if (target == "uint64")
            id.asUint64();
        if (target == "uint")
            id.asUint();
        if (target == "int64")
            id.asInt64();
    };
    for (const Case& c : cases) {
        // Takes the target kind from the last word of the expected message.
        const std::string target = c.expected.substr(c.expected.rfind(' ') + 1);
        try {
            attempt(c.id, target);
            ADD_FAILURE() << c.expected;
        } catch (const JsonRpcIdConversionError& e) {
            EXPECT_EQ(c.expected, e.what());
        }
    }
    // An unknown kind number prints as empty text.
    EXPECT_EQ("", JsonRpcID().idTypeToString(static_cast<JsonRpcID::JsonIdType>(6)));
}

TEST(JsonMessage, NewMessageIsEmpty)
{
    // A default message has kind none, no method, a null id and null payloads.
    const JsonMessage m;
    EXPECT_EQ(JSONRPC_NONE, m.getMessageType());
    EXPECT_EQ("", m.getMethod());
    EXPECT_TRUE(m.getRequestId() == JsonRpcID());
    EXPECT_TRUE(m.getParams().isNull());
    EXPECT_TRUE(m.getResult().isNull());
    EXPECT_TRUE(m.getError().isNull());
}

TEST(JsonMessage, FillReadersAcceptOnlyTheirType)
{
    Json::Value object;
    object["three"] = 3;
    object["threeReal"] = 3.0;
    object["threeHalf"] = 3.5;
    object["minusOne"] = -1;
    object["text"] = "3";
    object["null"] = Json::Value();
    object["yes"] = true;
    object["zero"] = 0;
    object["big"] = Json::UInt64(4294967296ULL);
    object["maxUint"] = 4294967295u;

    struct Case
    {
        std::string reader;
        std::string key;
        bool accepted;
    };
    // A whole real such as 3.0 passes as uint, but a fraction does not; negative values and values
    // beyond 32 bits fail uint, and 4294967295 fails int. bool accepts only true and false, not 0,
    // and string rejects numbers and null.
    const Case cases[] = {
        {"uint", "three", true},       {"uint", "threeReal", true}, {"uint", "threeHalf", false},
        {"uint", "minusOne", false},   {"uint", "text", false},     {"uint", "null", false},
        {"uint", "big", false},        {"uint", "maxUint", true},   {"int", "minusOne", true},
        {"int", "maxUint", false},     {"int", "threeHalf", false}, {"double", "three", true},
        {"double", "threeHalf", true}, {"double", "text", false},   {"bool", "yes", true},
        {"bool", "zero", false},       {"bool", "three", false},    {"string", "text", true},
        {"string", "three", false},    {"string", "null", false},
    };
    for (const Case& c : cases) {
        std::string errors = "before";
        std::string s = "keep";
        unsigned int u = 77;
        int i = 77;
        bool b = false;
        double d = 77;
        if (c.reader == "uint")
            JsonMessage::jsonFillUint(object, c.key, u, errors);
        if (c.reader == "int")
            JsonMessage::jsonFillInt(object, c.key, i, errors);
        if (c.reader == "double")
            JsonMessage::jsonFillDouble(object, c.key, d, errors);
        if (c.reader == "bool")
            JsonMessage::jsonFillBool(object, c.key, b, errors);
        if (c.reader == "string")
            JsonMessage::jsonFillString(object, c.key, s, errors);
        // On refusal the reader appends " :<key>-required type is <reader>" to the existing error
        // text and leaves its output unchanged; on success the error text stays as it was.
        const std::string note = "before :" + c.key + "-required type is " + c.reader;
        EXPECT_EQ(c.accepted ? "before" : note, errors) << c.reader << " " << c.key;
        const bool changed = u != 77 || i != 77 || b || d != 77 || s != "keep";
        EXPECT_EQ(c.accepted, changed) << c.reader << " " << c.key;
    }
    unsigned int u = 0;
    std::string errors;
    JsonMessage::jsonFillUint(object, "threeReal", u, errors);
    EXPECT_EQ(3u, u);
}

TEST(JsonMessage, FillReadersCollectErrorsAndIgnoreMissingKeys)
{
    Json::Value object;
    object["width"] = "wide";
    object["height"] = "high";
    unsigned int width = 1, height = 2;
    std::string errors;
    JsonMessage::jsonFillUint(object, "width", width, errors);
    JsonMessage::jsonFillUint(object, "height", height, errors);
    // Errors accumulate across calls in call order.
    EXPECT_EQ(" :width-required type is uint :height-required type is uint", errors);
    EXPECT_EQ(1u, width);
    EXPECT_EQ(2u, height);

    std::string out = "unchanged";
    std::string none;
    // A missing key, or a null object, changes neither the output nor the error text.
    JsonMessage::jsonFillString(object, "absent", out, none);
    JsonMessage::jsonFillString(Json::Value(), "absent", out, none);
    EXPECT_EQ("unchanged", out);
    EXPECT_EQ("", none);

    // An array or a scalar in place of the object throws Json::LogicError instead of adding a
    // note.
    EXPECT_THROW(JsonMessage::jsonFillString(Json::Value(Json::arrayValue), "k", out, none), Json::LogicError);
    int number = 0;
    EXPECT_THROW(JsonMessage::jsonFillInt(Json::Value(5), "k", number, none), Json::LogicError);
}
