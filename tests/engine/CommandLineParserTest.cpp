/*
 * Checks CCommandLineParser on two syntaxes and the fixed binary layout of the SParserData record
 * it fills. The normal syntax takes dash options; with autoTesting it takes a command word
 * followed by positional values. parse() puts a program name in front and builds a null-terminated
 * argv, and each case compares the returned command type with the record's, plus GetData's report
 * of whether any parse succeeded.
 */
#include "engine/CCommandLineParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Data = CCommandLineParser::SParserData;

// Runs one parse over the arguments after the program's name.
int parse(CCommandLineParser& parser, std::vector<std::string> args, bool autoTesting)
{
    // The parser skips argv[0], so a program name is needed in front for the real arguments to be
    // read.
    args.insert(args.begin(), "veylis");
    std::vector<char*> argv;
    // Writable pointers into the strings held by args; args must not change size while argv is in
    // use.
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    // A null entry ends argv, as with main, and the count passed in leaves it out.
    argv.push_back(nullptr);
    return parser.Parse(argv.data(), int(args.size()), autoTesting);
}

// Used only for the trace label; every argument is followed by a space.
std::string join(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& arg : args)
        text += arg + " ";
    return text;
}
} // namespace

TEST(CommandLineParserTest, BothSyntaxesFillTheRecord)
{
    // Worked results: "-F -Q 3" gives 5, but with "-Q 9" or "-Q x" type 2 stays. "-C 12 -C 34"
    // concatenates to "1234", while a repeated -IP or -FILE keeps the last value. -WS sets 16 and
    // -AUDIO sets 2, together 18. Auto mode ignores the case of the command word and reads auto
    // value, ip, code and file in that order, dropping extra words. In auto mode a dash option
    // gives 0 and nothing parsed.
    const struct
    {
        std::vector<std::string> args;
        bool autoTesting;
        int type;
        bool parsed;
        const char* ip;
        const char* code;
        const char* user;
        const char* autoValue;
        const char* file;
        int64_t options;
    } cases[] = {
        {{}, false, 0, false, "", "", "", "", "", 0},
        {{}, true, 0, false, "", "", "", "", "", 0},
        {{"-F", "-Q", "3", "-IP", "10.0.0.5"}, false, 5, true, "10.0.0.5", "", "", "", "", 0},
        {{"-f", "-q", "9"}, false, 2, true, "", "", "", "", "", 0},
        {{"-F", "-Q", "x"}, false, 2, true, "", "", "", "", "", 0},
        // Without type 2 "-Q" is ignored and its value skipped as a plain word.
        {{"-L", "-Q", "3", "-ip", "1.2.3.4"}, false, 1, true, "1.2.3.4", "", "", "", "", 0},
        {{"-V"}, false, 7, true, "", "", "", "", "", 0},
        {{"-L", "-N", "bob", "-C", "12", "-C", "34"}, false, 1, true, "", "1234", "bob", "", "", 0},
        {{"-L", "-IP", "1.1.1.1", "-IP", "2.2.2.2", "-FILE", "/a", "-FILE", "/b"},
         false,
         1,
         true,
         "2.2.2.2",
         "",
         "",
         "",
         "/b",
         0},
        {{"-L", "-AUDIO", "-WS"}, false, 1, true, "", "", "", "", "", 18},
        {{"-S", "-H", "-ALL", "-UOIP", "-unknown", "word"}, false, 256, true, "", "", "", "", "", 13},
        {{"-X"}, false, 257, true, "", "", "", "", "", 0},
        {{"-o"}, false, 258, true, "", "", "", "", "", 0},
        {{"-P", "-N"}, false, 8, true, "", "", "", "", "", 0},
        {{"-L", "-C"}, false, 1, true, "", "", "", "", "", 0},
        // No command word: the normal parse finds none but keeps the options.
        {{"hello", "-IP", "3.3.3.3"}, false, 0, true, "3.3.3.3", "", "", "", "", 0},
        {{"hello"}, true, 0, false, "", "", "", "", "", 0},
        {{"sTaRt", "1", "10.0.0.5", "1234", "/tmp/a", "more"}, true, 2, true, "10.0.0.5", "1234", "", "1", "/tmp/a", 0},
        {{"close"}, true, 257, true, "", "", "", "", "", 0},
        {{"-L"}, true, 0, false, "", "", "", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(join(c.args) + (c.autoTesting ? "(auto)" : ""));
        CCommandLineParser parser;
        // The returned command type always equals the one stored in the record.
        EXPECT_EQ(parse(parser, c.args, c.autoTesting), c.type);
        Data data;
        EXPECT_EQ(parser.GetData(data), c.parsed);
        EXPECT_EQ(data.commandType, c.type);
        EXPECT_STREQ(data.ip, c.ip);
        EXPECT_STREQ(data.loginCode, c.code);
        EXPECT_STREQ(data.userName, c.user);
        EXPECT_STREQ(data.autoTesting, c.autoValue);
        EXPECT_STREQ(data.filePath, c.file);
        EXPECT_EQ(data.functionOptions, c.options);
    }
}

TEST(CommandLineParserTest, EachParseStartsFromAnEmptyRecord)
{
    CCommandLineParser parser;
    ASSERT_EQ(parse(parser, {"-L", "-IP", "10.0.0.5", "-C", "99"}, false), 1);
    // The same arguments in auto mode fail, and the record comes back all zero, so a failed parse
    // also wipes the earlier successful one.
    EXPECT_EQ(parse(parser, {"-L", "-IP", "10.0.0.5", "-C", "99"}, true), 0);
    Data data;
    EXPECT_FALSE(parser.GetData(data));
    EXPECT_EQ(data.toBytes(), QByteArray(Data::kSize, '\0'));
}

TEST(CommandLineParserTest, LongValuesAreCutInsideTheirFields)
{
    CCommandLineParser parser;
    ASSERT_EQ(parse(parser,
                    {"-L", "-IP", std::string(100, 'x'), "-N", std::string(40, 'a'), "-N", std::string(40, 'b'), "-C",
                     std::string(20, '1'), "-C", std::string(20, '2'), "-FILE", std::string(600, 'f')},
                    false),
              1);
    Data data;
    parser.GetData(data);
    // The fields are cut so their terminator fits: ip and loginCode keep 31 characters, userName
    // 63, filePath 511. A repeated -N or -C appends until its field is full: 40 + 23 = 63 and 20 +
    // 11 = 31.
    EXPECT_EQ(std::string(data.ip), std::string(31, 'x'));
    EXPECT_EQ(std::string(data.userName), std::string(40, 'a') + std::string(23, 'b'));
    EXPECT_EQ(std::string(data.loginCode), std::string(20, '1') + std::string(11, '2'));
    EXPECT_EQ(std::strlen(data.filePath), 511u);
}

TEST(CommandLineParserTest, TheRecordHasItsFixedLayoutAndOnlyWholeTerminatedRecordsAreTaken)
{
    CCommandLineParser parser;
    ASSERT_EQ(
        parse(parser, {"-F", "-Q", "2", "-IP", "10.0.0.5", "-C", "4321", "-N", "bob", "-FILE", "/f", "-WS"}, false), 4);
    Data data;
    parser.GetData(data);
    const QByteArray bytes = data.toBytes();
    // Layout: commandType as 4 little-endian bytes at 0; autoTesting at 4 (512 bytes); ip at 516
    // (32); userName at 548 (64); loginCode at 612 (32); filePath at 644 (512); 4 zero bytes at
    // 1156; and functionOptions in 8 bytes at 1160, which is 16 here for -WS; 1160 + 8 = 1168.
    ASSERT_EQ(bytes.size(), 1168);
    EXPECT_EQ(bytes.left(4), QByteArray("\x04\x00\x00\x00", 4));
    EXPECT_EQ(QByteArray(bytes.constData() + 516), "10.0.0.5");
    EXPECT_EQ(QByteArray(bytes.constData() + 548), "bob");
    EXPECT_EQ(QByteArray(bytes.constData() + 612), "4321");
    EXPECT_EQ(QByteArray(bytes.constData() + 644), "/f");
    EXPECT_EQ(bytes.mid(1156, 4), QByteArray(4, '\0'));
    EXPECT_EQ(bytes.mid(1160), QByteArray("\x10\0\0\0\0\0\0\0", 8));

    Data back;
    ASSERT_TRUE(Data::fromBytes(bytes, back));
    EXPECT_EQ(back.toBytes(), bytes);

    // Wrong lengths and a text without its end inside the field are refused,
    // and the record given is left as it was.
    Data untouched;
    std::strcpy(untouched.ip, "keep");
    // Each text field is filled with 'A' over its whole size, with 512 bytes at offsets 4 and 644,
    // 64 at 548 and 32 otherwise, so no terminator is left inside the field.
    for (int field : {4, 516, 548, 612, 644}) {
        QByteArray unterminated = bytes;
        const int size = field == 4 || field == 644 ? 512 : field == 548 ? 64 : 32;
        unterminated.replace(field, size, QByteArray(size, 'A'));
        EXPECT_FALSE(Data::fromBytes(unterminated, untouched)) << field;
    }
    // One byte short, one byte over and empty input are each refused; the record keeps "keep",
    // which shows a refused input writes nothing into it.
    EXPECT_FALSE(Data::fromBytes(bytes.left(1167), untouched));
    EXPECT_FALSE(Data::fromBytes(bytes + "x", untouched));
    EXPECT_FALSE(Data::fromBytes(QByteArray(), untouched));
    EXPECT_STREQ(untouched.ip, "keep");
}
