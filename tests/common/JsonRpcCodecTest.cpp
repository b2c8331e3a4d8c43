/*
 * Checks the JSON-RPC codec in both directions: JsonMessage::toString through the generator, and
 * the JsonMessage text constructor through the parser. Golden texts fix the generator's output as
 * compact JSON with alphabetically sorted keys and a trailing newline, and each text must parse
 * back to an equal message. Refusals and malformed input must end as a JsonRpcException with a
 * fixed code, and the exception text is checked as a whole or after its " :: " separator. Local
 * helpers build messages field by field, compare all six fields and catch exceptions.
 */
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/JsonRpcGenerator.h"
#include "common/unifiedprotocol/JsonRpcParser.h"

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

using namespace unifiedprotocol;

namespace
{

// Parses test JSON without keeping comments; bad input fails the test, and whatever value the
// reader left is returned.
Json::Value json(const std::string& text)
{
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v, false)) << text;
    return v;
}

// Sets every field, so any field a test omits is null and only the generator decides what gets
// written.
JsonMessage message(JsonMessageType type, const std::string& method, const JsonRpcID& id,
                    const Json::Value& params = Json::Value(), const Json::Value& result = Json::Value(),
                    const Json::Value& error = Json::Value())
{
    JsonMessage m;
    m.setMessageType(type);
    m.setMethod(method);
    m.setRequestId(id);
    m.setParams(params);
    m.setResult(result);
    m.setError(error);
    return m;
}

// Compares all six fields, using == for the ids.
void expectSame(const JsonMessage& a, const JsonMessage& b, const std::string& label)
{
    EXPECT_EQ(a.getMessageType(), b.getMessageType()) << label;
    EXPECT_EQ(a.getMethod(), b.getMethod()) << label;
    EXPECT_TRUE(a.getRequestId() == b.getRequestId()) << label;
    EXPECT_EQ(a.getParams(), b.getParams()) << label;
    EXPECT_EQ(a.getResult(), b.getResult()) << label;
    EXPECT_EQ(a.getError(), b.getError()) << label;
}

// Runs `action` and returns the JsonRpcException it throws; any other
// exception, or none, fails the test.
template <typename Action>
JsonRpcException expectRpcException(Action action, const std::string& label)
{
    // After recording the failure, returns a placeholder exception so that the caller's checks can
    // still run.
    try {
        action();
    } catch (const JsonRpcException& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << label << ": foreign exception " << e.what();
    } catch (...) {
        ADD_FAILURE() << label << ": unknown exception";
    }
    ADD_FAILURE() << label << ": no exception";
    return JsonRpcException(std::string("none"), nullptr, nullptr, 0);
}

} // namespace

TEST(JsonRpcCodec, GoldenTextsRoundTrip)
{
    struct Case
    {
        std::string label;
        JsonMessage message;
        std::string text;
    };
    // Inputs use any key order, but the output sorts keys at every depth, as the nested params
    // show. The ids cover unsigned 32-bit, negative 64-bit and the largest unsigned 64-bit values.
    const Case cases[] = {
        {"request without params", message(JSONRPC_REQUEST, "m", JsonRpcID(5)),
         "{\"id\":5,\"jsonrpc\":\"2.0\",\"method\":\"m\"}\n"},
        {"request with object params",
         message(JSONRPC_REQUEST, "compositor.shareSource", JsonRpcID("a-1"),
                 json(R"({"z":1,"a":{"y":[1,"two",null],"b":true}})")),
         "{\"id\":\"a-1\",\"jsonrpc\":\"2.0\",\"method\":\"compositor.shareSource\","
         "\"params\":{\"a\":{\"b\":true,\"y\":[1,\"two\",null]},\"z\":1}}\n"},
        {"request with scalar params", message(JSONRPC_REQUEST, "m", JsonRpcID(4294967295u), Json::Value(7)),
         "{\"id\":4294967295,\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":7}\n"},
        {"request with int64 id", message(JSONRPC_REQUEST, "m", JsonRpcID(-4294967296LL)),
         "{\"id\":-4294967296,\"jsonrpc\":\"2.0\",\"method\":\"m\"}\n"},
        {"request with uint64 id", message(JSONRPC_REQUEST, "m", JsonRpcID(18446744073709551615ULL)),
         "{\"id\":18446744073709551615,\"jsonrpc\":\"2.0\",\"method\":\"m\"}\n"},
        {"notification",
         message(JSONRPC_NOTIFICATION, "base.capsNotification", JsonRpcID(),
                 json(R"({"canShowMessages":false,"canResumeSession":true})")),
         "{\"jsonrpc\":\"2.0\",\"method\":\"base.capsNotification\","
         "\"params\":{\"canResumeSession\":true,\"canShowMessages\":false}}\n"},
        {"result reply", message(JSONRPC_RESULT, "", JsonRpcID(3), Json::Value(), Json::Value("ok")),
         "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":\"ok\"}\n"},
        {"error reply",
         message(JSONRPC_ERROR, "", JsonRpcID(9), Json::Value(), Json::Value(),
                 json(R"({"message":"Can not serve request. Protocol is not configured as server.","code":1005})")),
         "{\"error\":{\"code\":1005,\"message\":\"Can not serve request. Protocol is not "
         "configured as server.\"},\"id\":9,\"jsonrpc\":\"2.0\"}\n"},
    };
    for (const Case& c : cases) {
        // Checks the generated text against the golden text, then parses that text back into an
        // equal message.
        EXPECT_EQ(c.text, c.message.toString()) << c.label;
        expectSame(c.message, JsonMessage(c.text), c.label);
    }
}

TEST(JsonRpcCodec, GeneratorDropsWhatTheKindDoesNotCarry)
{
    // A notification never carries its id; a null result or error is not written.
    EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n", message(JSONRPC_NOTIFICATION, "n", JsonRpcID(12)).toString());
    // Result and error replies with a null payload write only the id and the version.
    EXPECT_EQ("{\"id\":1,\"jsonrpc\":\"2.0\"}\n", message(JSONRPC_RESULT, "", JsonRpcID(1)).toString());
    EXPECT_EQ("{\"id\":\"x\",\"jsonrpc\":\"2.0\"}\n", message(JSONRPC_ERROR, "", JsonRpcID("x")).toString());
    // The method of a reply and the result of a request are not written either.
    EXPECT_EQ("{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":[]}\n",
              message(JSONRPC_RESULT, "m", JsonRpcID(2), json("{}"), Json::Value(Json::arrayValue)).toString());
    // A request's result and error are dropped even when they are set.
    EXPECT_EQ("{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"m\"}\n",
              message(JSONRPC_REQUEST, "m", JsonRpcID(2), Json::Value(), json("{}"), json("{}")).toString());

    // Texts that jsoncpp writes its own way: compare with the linked library.
    const Json::Value params = json(R"({"r":0.1,"u":"\u00e9\t"})");
    Json::Value expected;
    expected["id"] = 1;
    expected["jsonrpc"] = "2.0";
    expected["method"] = "m";
    expected["params"] = params;
    EXPECT_EQ(Json::FastWriter().write(expected), message(JSONRPC_REQUEST, "m", JsonRpcID(1), params).toString());

    // jsonToString replaces the output string's old content instead of appending to it.
    std::string out = "old";
    JsonRpcGenerator().jsonToString(message(JSONRPC_REQUEST, "m", JsonRpcID(5)), out);
    EXPECT_EQ("{\"id\":5,\"jsonrpc\":\"2.0\",\"method\":\"m\"}\n", out);
}

TEST(JsonRpcCodec, GeneratorRefusals)
{
    struct Case
    {
        std::string label;
        JsonMessage message;
        int code;
        std::string base;
    };
    // Any kind outside request, notification, result and error, including the out-of-range value
    // 5, is refused with -32700.
    const Case cases[] = {
        {"kind none", message(JSONRPC_NONE, "m", JsonRpcID(1)), -32700,
         "code-32700 : The JSON-Object is not JSON-Valid :: Invalid Message Type has set"},
        {"kind 5", message(static_cast<JsonMessageType>(5), "m", JsonRpcID(1)), -32700,
         "code-32700 : The JSON-Object is not JSON-Valid :: Invalid Message Type has set"},
        {"request without method", message(JSONRPC_REQUEST, "", JsonRpcID(1)), -32600,
         "code-32600 : The JSON sent is not a valid JSON-RPC Request object :: method is not set"},
        {"request with null id", message(JSONRPC_REQUEST, "m", JsonRpcID()), -32600,
         "code-32600 : The JSON sent is not a valid JSON-RPC Request object :: Invalid id"},
        {"notification without method", message(JSONRPC_NOTIFICATION, "", JsonRpcID()), -32604,
         "code-32604 : The JSON sent is not a valid JSON-RPC Notification object"},
        {"reply with null id", message(JSONRPC_RESULT, "", JsonRpcID(), Json::Value(), Json::Value(1)), -32605,
         "code-32605 : The JSON sent is not a valid JSON-RPC Response object :: id must be number or string"},
        {"reply with result and error",
         message(JSONRPC_ERROR, "", JsonRpcID(1), Json::Value(), Json::Value(1), Json::Value(2)), -32605,
         "code-32605 : The JSON sent is not a valid JSON-RPC Response object :: result and error set at same time"},
    };
    for (const Case& c : cases) {
        // Generation alone must throw, and what() must equal the whole text, detail included.
        const JsonRpcException e = expectRpcException([&] { c.message.toString(); }, c.label);
        EXPECT_EQ(c.code, e.getCode()) << c.label;
        EXPECT_EQ(c.base, e.what()) << c.label;
    }
}

TEST(JsonRpcCodec, ParserReadsKindsAndIds)
{
    struct Case
    {
        std::string text;
        JsonMessageType type;
        JsonRpcID id;
        std::string method;
    };
    // A null method with an id gives kind none, and a method with a null id still reads as a
    // request. Numeric ids take the narrowest kind that holds them: 2147483647 stays int,
    // 2147483648 becomes uint and 4294967296 becomes int64, while whole reals such as 5.0 and 1e19
    // read as integers.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","method":null,"id":3})", JSONRPC_NONE, JsonRpcID(3), ""},
        {R"({"jsonrpc":"2.0","method":"m","id":null})", JSONRPC_REQUEST, JsonRpcID(), "m"},
        {R"({"jsonrpc":"2.0","method":"m"})", JSONRPC_NOTIFICATION, JsonRpcID(), "m"},
        {R"({"jsonrpc":"2.0","id":"s","result":{}})", JSONRPC_RESULT, JsonRpcID("s"), ""},
        {R"({"jsonrpc":"2.0","id":1,"result":null,"error":{"code":1}})", JSONRPC_ERROR, JsonRpcID(1), ""},
        {R"({"jsonrpc":"2.0","id":2147483647})", JSONRPC_NONE, JsonRpcID(2147483647), ""},
        {R"({"jsonrpc":"2.0","id":2147483648})", JSONRPC_NONE, JsonRpcID(2147483648u), ""},
        {R"({"jsonrpc":"2.0","id":4294967296})", JSONRPC_NONE, JsonRpcID(4294967296LL), ""},
        {R"({"jsonrpc":"2.0","id":-1})", JSONRPC_NONE, JsonRpcID(-1), ""},
        {R"({"jsonrpc":"2.0","id":5.0})", JSONRPC_NONE, JsonRpcID(5), ""},
        {R"({"jsonrpc":"2.0","id":-9223372036854775808})", JSONRPC_NONE, JsonRpcID(-9223372036854775807LL - 1), ""},
        {R"({"jsonrpc":"2.0","id":18446744073709551615})", JSONRPC_NONE, JsonRpcID(18446744073709551615ULL), ""},
        {R"({"jsonrpc":"2.0","id":1e19})", JSONRPC_NONE, JsonRpcID(10000000000000000000ULL), ""},
        // Tolerant reader: comments are allowed, a number or boolean method reads as text.
        {"/* c */ {\"jsonrpc\":\"2.0\", // x\n \"method\":\"m\"}", JSONRPC_NOTIFICATION, JsonRpcID(), "m"},
        {R"({"jsonrpc":"2.0","method":5,"id":1})", JSONRPC_REQUEST, JsonRpcID(1), "5"},
        {R"({"jsonrpc":"2.0","method":true})", JSONRPC_NOTIFICATION, JsonRpcID(), "true"},
    };
    // Any exception is reported together with its input instead of ending the test.
    for (const Case& c : cases) {
        try {
            const JsonMessage m(c.text);
            EXPECT_EQ(c.type, m.getMessageType()) << c.text;
            EXPECT_TRUE(m.getRequestId() == c.id) << c.text;
            EXPECT_EQ(c.method, m.getMethod()) << c.text;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
    }
    // Scalar params are kept as they are, and null params stay null.
    const JsonMessage scalar(R"({"jsonrpc":"2.0","method":"m","id":1,"params":7})");
    EXPECT_EQ(Json::Value(7), scalar.getParams());
    const JsonMessage nullParams(R"({"jsonrpc":"2.0","method":"m","params":null})");
    EXPECT_TRUE(nullParams.getParams().isNull());
}

// Every malformed input ends as a JsonRpcException with the code of its row,
// never as another exception.
TEST(JsonRpcCodec, MalformedInputTable)
{
    // Nesting 5000 levels deep, as the whole message and inside params, must be refused with
    // -32600 and no other kind of failure.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::string deepParams = R"({"jsonrpc":"2.0","method":"m","params":)" + deep + "}";
    struct Case
    {
        std::string label;
        std::string text;
        int code;
        std::string detail; // text after " :: ", empty for none
    };
    // Syntax errors (-32700) carry no detail except for empty input, and structural checks use
    // -32603 with a detail. A non-scalar method or deep nesting gives -32600 with some detail. Ids
    // with a fraction, ids beyond uint64 and ids that are neither number nor string are refused.
    const Case cases[] = {
        {"empty", "", -32700, "string is empty"},
        {"not JSON", "hello", -32700, ""},
        {"truncated", R"({"jsonrpc":"2.0","method":"m")", -32700, ""},
        {"number beyond double", R"({"jsonrpc":"2.0","id":1e400})", -32700, ""},
        {"empty array", "[]", -32603, "Json Rpc Version is not valid"},
        {"bare number", "5", -32603, "Json Rpc Version is not valid"},
        {"null", "null", -32603, "Json Rpc Version is not valid"},
        {"version as number", R"({"jsonrpc":2.0,"method":"m"})", -32603, "Json Rpc Version is not valid"},
        {"version 1.0", R"({"jsonrpc":"1.0","method":"m"})", -32603, "Json Rpc Version is not valid"},
        {"version missing", R"({"method":"m","id":1})", -32603, "Json Rpc Version is not valid"},
        {"version null", R"({"jsonrpc":null,"method":"m"})", -32603, "Json Rpc Version is not valid"},
        {"neither method nor id", R"({"jsonrpc":"2.0","params":{}})", -32603, "Invalid Packet"},
        {"null method, no id", R"({"jsonrpc":"2.0","method":null})", -32603, "Invalid Packet"},
        {"id fraction", R"({"jsonrpc":"2.0","method":"m","id":1.5})", -32603, "invalid id received"},
        {"id boolean", R"({"jsonrpc":"2.0","method":"m","id":true})", -32603, "invalid id received"},
        {"id array", R"({"jsonrpc":"2.0","method":"m","id":[1]})", -32603, "invalid id received"},
        {"id object", R"({"jsonrpc":"2.0","id":{"a":1}})", -32603, "invalid id received"},
        {"id 2^64", R"({"jsonrpc":"2.0","id":18446744073709551616})", -32603, "invalid id received"},
        {"id huge", R"({"jsonrpc":"2.0","id":1e300})", -32603, "invalid id received"},
        {"method array", R"({"jsonrpc":"2.0","method":["m"],"id":1})", -32600, "*"},
        {"method object", R"({"jsonrpc":"2.0","method":{"m":1}})", -32600, "*"},
        {"nesting too deep", deep, -32600, "*"},
        {"params nesting too deep", deepParams, -32600, "*"},
        {"result and error", R"({"jsonrpc":"2.0","id":1,"result":1,"error":{}})", -32605,
         "error and result can't be set at same time"},
    };
    for (const Case& c : cases) {
        const JsonRpcException e = expectRpcException([&] { JsonMessage m(c.text); }, c.label);
        EXPECT_EQ(c.code, e.getCode()) << c.label;
        const std::string what = e.what();
        // An empty detail means no separator may appear, * accepts any detail, and otherwise the
        // text after the separator must match exactly.
        const size_t sep = what.find(" :: ");
        if (c.detail.empty())
            EXPECT_EQ(std::string::npos, sep) << c.label << ": " << what;
        else if (c.detail == "*")
            EXPECT_NE(std::string::npos, sep) << c.label << ": " << what;
        else
            EXPECT_EQ(c.detail, sep == std::string::npos ? "" : what.substr(sep + 4)) << c.label;
    }
}

TEST(JsonRpcCodec, FailedParseLeavesTheMessageAlone)
{
    // The parser throws on the boolean id without touching the target, so method, id and params
    // keep their earlier values.
    JsonMessage m = message(JSONRPC_REQUEST, "keep", JsonRpcID(4), Json::Value(1));
    EXPECT_THROW(JsonRpcParser().stringToJson(R"({"jsonrpc":"2.0","method":"m","id":true})", m), JsonRpcException);
    EXPECT_EQ("keep", m.getMethod());
    EXPECT_TRUE(m.getRequestId() == JsonRpcID(4));
    EXPECT_EQ(Json::Value(1), m.getParams());
}
