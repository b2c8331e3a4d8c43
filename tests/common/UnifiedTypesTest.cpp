/*
 * Checks how the protocol's enums convert to and from their text or wire forms: error codes and
 * their messages, error replies read from a JSON message into a ReplyMessage record, version pairs
 * with their ordering and parsing, MIME types, and big-endian integer fields. Each test gives
 * known inputs and edge values, such as out-of-range codes, wrong JSON types, malformed version
 * strings and mismatched case. It then asserts the exact result or the exception thrown. The tests
 * share no state, so their order does not matter.
 */
#include "common/unifiedprotocol/EndianUtils.h"
#include "common/unifiedprotocol/ErrorCodes.h"
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/MimeTypes.h"
#include "common/unifiedprotocol/ReplyMessage.h"
#include "common/unifiedprotocol/Version.h"

#include <json/reader.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace unifiedprotocol;

TEST(ErrorCodes, TextsBothWays)
{
    // Each code is paired with its exact text, and the loop checks both directions, so changing
    // the text on either side fails the matching row.
    const std::pair<unsigned, const char*> table[] = {
        {1000, "Invalid"},
        {1001, "Module listerner not configured"},
        {1002, "Json parser error"},
        {1003, "Required parameter not(/invalid) received"},
        {1004, "Invalid parameter received"},
        {1005, "Invalid state operation"},
        {1006, "Invalid protocol role"},
        {1007, "Response not received"},
        {2001, "Unsupported client type"},
        {3001, "Layout option not supported"},
        {3002, "Screen is full"},
        {3003, "Sharing not allowed"},
        {3004, "Update in progress"},
        {3005, "No screen attached"},
        {3100, "Slot does not exist"},
        {3101, "Unsharing not allowed"},
        {4001, "Resource addition failed"},
        {5001, "User is locked"},
        {5002, "No common authentication box type found"},
        {5003, "Undefined authentication error"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.second, errorCodesToString(static_cast<ErrorCodes>(row.first)));
        EXPECT_EQ(row.first, static_cast<unsigned>(stringToErrorCodes(row.second))) << row.second;
    }
    // Values outside the table map to the text of 1000, including zero and the largest unsigned
    // value.
    for (unsigned outside : {0u, 1008u, 3006u, 4294967295u})
        EXPECT_EQ("Invalid", errorCodesToString(static_cast<ErrorCodes>(outside)));
    // Text lookup matches case exactly: the lower-case form of the 3002 message gives 0 rather
    // than 3002, and an empty string also gives 0.
    EXPECT_EQ(0u, static_cast<unsigned>(stringToErrorCodes("screen is full")));
    EXPECT_EQ(0u, static_cast<unsigned>(stringToErrorCodes("")));
}

TEST(ReplyMessage, ParseErrorReply)
{
    // One error object as JSON text, with the code and message the parsed record must hold.
    struct Case
    {
        std::string error;
        unsigned code;
        std::string message;
    };
    // Traced outcomes: the negative -32601 becomes 1000, and a non-string message leaves the
    // message empty. 4294967295 still fits in unsigned and is kept, while 4294967296 does not fit
    // and becomes 1000. The real number 3002.0 is read as 3002. A string code, a null code or a
    // null error all give 1000.
    const Case cases[] = {
        {R"({"code":-32601,"message":"x"})", 1000, "x"},
        {R"({"code":5001,"message":7})", 5001, ""},
        {R"({"code":4294967295})", 4294967295u, ""},
        {R"({"code":4294967296,"message":null})", 1000, ""},
        {R"({"code":3002.0,"message":"full"})", 3002, "full"},
        {R"({"code":"3002"})", 1000, ""},
        {R"({"code":null})", 1000, ""},
        {"null", 1000, ""},
    };
    for (const Case& c : cases) {
        JsonMessage reply;
        Json::Value error;
        // The parse result is ignored; the text "null" parses to a null value, which the last case
        // relies on.
        Json::Reader().parse(c.error, error, false);
        reply.setError(error);
        ReplyMessage record;
        parseErrorReply(reply, record);
        // The error flag is set in every case, whatever code and message were read.
        EXPECT_TRUE(record.error) << c.error;
        EXPECT_EQ(c.code, static_cast<unsigned>(record.code)) << c.error;
        EXPECT_EQ(c.message, record.message) << c.error;
    }
    JsonMessage reply;
    // A string error is not an object, so reading a member from it throws Json::LogicError; the
    // error flag is already set by then.
    reply.setError(Json::Value("text"));
    ReplyMessage record;
    EXPECT_THROW(parseErrorReply(reply, record), Json::LogicError);
    EXPECT_TRUE(record.error);

    // A default record has no error flag, code ERROR_INVALID and an empty message.
    const ReplyMessage fresh;
    EXPECT_FALSE(fresh.error);
    EXPECT_EQ(ERROR_INVALID, fresh.code);
    EXPECT_EQ("", fresh.message);
}

TEST(Version, OrderAndText)
{
    // Comparison is numeric and major part first, so 1.9 sorts before 1.10 although the text
    // "1.10" would sort first.
    EXPECT_TRUE(Version(1, 9) < Version(1, 10));
    EXPECT_TRUE(Version(1, 9) < Version(2, 0));
    EXPECT_FALSE(Version(1, 10) < Version(1, 9));
    EXPECT_FALSE(Version(1, 1) < Version(1, 1));
    EXPECT_TRUE(Version(1, 1) == Version(1, 1));
    EXPECT_FALSE(Version(1, 1) == Version(1, 0));
    // A default Version equals 0.0.
    EXPECT_TRUE(Version() == Version(0, 0));
    EXPECT_EQ("1.0", versionToString(Version(1, 0)));
    // Both parts print as plain decimals, and 65535 is printed in full.
    EXPECT_EQ("65535.10", versionToString(Version(65535, 10)));

    struct Case
    {
        std::string text;
        Version expected;
    };
    // Only the first two dot-separated numbers are read, so a third part is dropped. Spaces before
    // a number are skipped, a missing minor part becomes 0, and letters after the digits are
    // ignored. -1 and 65536 come out as 65535 and 0, their values wrapped to 16 bits.
    const Case cases[] = {
        {"1.0", Version(1, 0)},   {"1.1", Version(1, 1)}, {"2.10", Version(2, 10)},        {"1.1.7", Version(1, 1)},
        {" 3. 4", Version(3, 4)}, {"2", Version(2, 0)},   {"-1.65536", Version(65535, 0)}, {"7x.2y", Version(7, 2)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(stringToVersion(c.text) == c.expected) << c.text;
    // An empty text, an empty part on either side of the dot, or a part that starts with a letter
    // throws std::invalid_argument.
    EXPECT_THROW(stringToVersion(""), std::invalid_argument);
    EXPECT_THROW(stringToVersion("1."), std::invalid_argument);
    EXPECT_THROW(stringToVersion(".1"), std::invalid_argument);
    EXPECT_THROW(stringToVersion("a.1"), std::invalid_argument);
    // A part too large for the conversion throws std::out_of_range instead of wrapping.
    EXPECT_THROW(stringToVersion("1.99999999999"), std::out_of_range);
}

TEST(MimeTypes, TextsBothWays)
{
    // MIME_ANY prints as "any", which is not a MIME string.
    EXPECT_EQ("any", mimetypesToString(MIME_ANY));
    EXPECT_EQ("image/jpg", mimetypesToString(MIME_IMAGE_JPG));
    EXPECT_EQ("image/png", mimetypesToString(MIME_IMAGE_PNG));
    // An enum value with no text gives an empty string.
    EXPECT_EQ("", mimetypesToString(static_cast<MimeTypes>(3)));
    EXPECT_EQ(MIME_IMAGE_PNG, stringToMimeTypes("image/png"));
    EXPECT_EQ(MIME_IMAGE_JPG, stringToMimeTypes("image/jpg"));
    // Matching is exact: image/jpeg, the upper-case form and the empty string all fall back to
    // MIME_ANY.
    EXPECT_EQ(MIME_ANY, stringToMimeTypes("image/jpeg"));
    EXPECT_EQ(MIME_ANY, stringToMimeTypes("IMAGE/PNG"));
    EXPECT_EQ(MIME_ANY, stringToMimeTypes(""));
}

TEST(EndianUtils, BigEndianFields)
{
    // The writers store the most significant byte first, so 0x01020304 is stored as the bytes 1,
    // 2, 3, 4.
    char b[4] = {};
    writeUint32(b, 0x01020304u);
    EXPECT_EQ(1, b[0]);
    EXPECT_EQ(2, b[1]);
    EXPECT_EQ(3, b[2]);
    EXPECT_EQ(4, b[3]);
    EXPECT_EQ(0x01020304u, readUint32(b));
    // The high byte 255 must be read as unsigned even if char is signed: 255*256+1 = 65281.
    const char hi[2] = {static_cast<char>(255), 1};
    EXPECT_EQ(255 * 256 + 1, readUint16(hi));
    writeUint16(b, 0xFFFE);
    EXPECT_EQ(0xFFFE, readUint16(b));
    // All ones survive the round trip, so no sign bit is lost in either direction.
    writeUint32(b, 0xFFFFFFFFu);
    EXPECT_EQ(0xFFFFFFFFu, readUint32(b));
    // The test expects a little-endian host.
    EXPECT_TRUE(isLittleEndian());
}
