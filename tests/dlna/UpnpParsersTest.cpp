/*
 * Unit tests for the string helpers and containers the UPnP stack is built on: tokenizing (plain
 * and quote-aware), trimming, number parsing, the ILibString family, HTTP and XML escaping,
 * Base64, timestamp parsing, then the hash tree, linked list, queue and stack. Each case table
 * pairs an input with the exact output expected, and a failure message names the input. tokens()
 * flattens a parser result into a vector of strings, and takeText() turns an allocated C string
 * into a std::string while freeing it. Every result, table or container a test creates is
 * destroyed before the test ends.
 */
#include "dlna/upnp/ILibContainers.h"
#include "dlna/upnp/ILibParsers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Results form a singly linked list from FirstResult through NextResult; each field is a pointer
// and a length, so strings are built with the length.
std::vector<std::string> tokens(parser_result* result)
{
    std::vector<std::string> out;
    for (parser_result_field* f = result->FirstResult; f != nullptr; f = f->NextResult)
        out.emplace_back(f->data, static_cast<size_t>(f->datalength));
    return out;
}

// Copies before freeing, and maps null to "(none)" so a refused input compares as a distinct text.
std::string takeText(char* text)
{
    std::string out = text != nullptr ? text : "(none)";
    std::free(text);
    return out;
}

} // namespace

TEST(UpnpParsers, SplitKeepsEmptyTokensAndScansOnlyTheRange)
{
    struct Case
    {
        std::string text;
        int offset;
        int length;
        std::string delimiter;
        std::vector<std::string> expected;
    };
    // Empty tokens survive: "a,,b," gives four tokens, including the one after the trailing comma,
    // and empty input gives one empty token. Only the range is scanned: offset 3, length 3 of
    // "xx,a,b,yy" sees just "a,b". A two-character delimiter must match whole, so the lone colon
    // in "b:c" does not split, and "ab:" with length 2 never reaches its colon.
    const std::vector<Case> cases = {
        {"a,,b,", 0, 5, ",", {"a", "", "b", ""}}, {"", 0, 0, ",", {""}},      {"xx,a,b,yy", 3, 3, ",", {"a", "b"}},
        {"a::b:c", 0, 6, "::", {"a", "b:c"}},     {"ab:", 0, 2, ":", {"ab"}},
    };
    for (const Case& c : cases) {
        // A mutable copy is needed because the parser takes a char pointer into the buffer.
        std::string buffer = c.text;
        parser_result* r =
            ILibParseString(&buffer[0], c.offset, c.length, c.delimiter.c_str(), static_cast<int>(c.delimiter.size()));
        EXPECT_EQ(tokens(r), c.expected) << c.text;
        // NumResults must agree with the length of the linked list.
        EXPECT_EQ(r->NumResults, static_cast<int>(c.expected.size())) << c.text;
        ILibDestructParserResults(r);
    }
}

TEST(UpnpParsers, QuoteAwareSplitUsesTheFirstQuoteCharacter)
{
    // A space inside double quotes does not split, so b="x y" stays one token.
    std::string text = "a b=\"x y\" c";
    parser_result* r = ILibParseStringAdv(&text[0], 0, static_cast<int>(text.size()), " ", 1);
    EXPECT_EQ(tokens(r), (std::vector<std::string>{"a", "b=\"x y\"", "c"}));
    ILibDestructParserResults(r);

    // The apostrophe opens the quoted stretch, so the double quote inside it is an ordinary
    // character and the stretch ends at the next apostrophe.
    std::string apostrophes = "v='say \"hi there' w";
    r = ILibParseStringAdv(&apostrophes[0], 0, static_cast<int>(apostrophes.size()), " ", 1);
    EXPECT_EQ(tokens(r), (std::vector<std::string>{"v='say \"hi there'", "w"}));
    ILibDestructParserResults(r);
}

TEST(UpnpParsers, TrimAndNumbers)
{
    std::string text = "\t a \b ";
    char* p = &text[0];
    // The pointer is moved forward and the new length returned. The trailing space, backspace and
    // space go, but the leading tab stays, and the space after it is kept with it.
    const int length = ILibTrimString(&p, static_cast<int>(text.size()));
    EXPECT_EQ(std::string(p, static_cast<size_t>(length)), "\t a"); // a tab is not trimmed

    long value = 0;
    // The return is 0 on success and -1 for trailing junk or a value too large for a long; the
    // unsigned form refuses a minus sign but takes values above the signed 32-bit range.
    EXPECT_EQ(ILibGetLong("-42", 3, &value), 0);
    EXPECT_EQ(value, -42);
    EXPECT_EQ(ILibGetLong("42x", 3, &value), -1);
    EXPECT_EQ(ILibGetLong("99999999999999999999", 20, &value), -1);
    unsigned long uvalue = 0;
    EXPECT_EQ(ILibGetULong("-1", 2, &uvalue), -1);
    EXPECT_EQ(ILibGetULong("4000000000", 10, &uvalue), 0);
    EXPECT_EQ(uvalue, 4000000000UL);
}

TEST(UpnpParsers, StringFamily)
{
    EXPECT_EQ(ILibString_StartsWith("abc", 3, "abcd", 4), 0);
    // The last argument selects case sensitivity: 0 ignores case, 1 compares exactly.
    EXPECT_EQ(ILibString_StartsWithEx("ABC", 3, "ab", 2, 0), 1);
    EXPECT_EQ(ILibString_StartsWithEx("ABC", 3, "ab", 2, 1), 0);
    EXPECT_EQ(ILibString_EndsWithEx("file.MP4", 8, ".mp4", 4, 0), 1);
    EXPECT_EQ(ILibString_IndexOf("a-b-c", 5, "-", 1), 1);
    EXPECT_EQ(ILibString_LastIndexOf("a-b-c", 5, "-", 1), 3);
    EXPECT_EQ(ILibString_IndexOf("abc", 3, "x", 1), -1);
    // Replacement scans left to right without overlap: "aaa" becomes "b" followed by the remaining
    // "a".
    EXPECT_EQ(takeText(ILibString_Replace("aaa", 3, "aa", 2, "b", 1)), "ba");
    // Only the given lengths are joined, so "cd" with length 1 adds just "c".
    EXPECT_EQ(takeText(ILibString_Cat("ab", 2, "cd", 1)), "abc");
    // A length of -1 copies up to the terminator.
    EXPECT_EQ(takeText(ILibString_Copy("hello", -1)), "hello");
    EXPECT_EQ(takeText(ILibString_ToUpper("aB1z", 4)), "AB1Z");
    EXPECT_EQ(ILibString_IndexOfFirstWhiteSpace("ab\tc", 4), 2);
}

TEST(UpnpParsers, HttpEscapeAndUnescape)
{
    char out[64];
    // The reported length is 9, one more than the 8 visible characters of "a%20b%7E", and the
    // tilde is escaped as well as the space.
    EXPECT_EQ(ILibHTTPEscapeLength("a b~"), 9);
    EXPECT_EQ(ILibHTTPEscape(out, "a b~"), 9);
    EXPECT_STREQ(out, "a%20b%7E");

    struct Case
    {
        std::string in;
        std::string out;
    };
    // Unescaping works in place and returns the new length; an incomplete or non-hex sequence such
    // as "100%", "%4" or "%zz1" is left as it was.
    for (const Case& c : std::vector<Case>{{"a%20b", "a b"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz1", "%zz1"}}) {
        std::string text = c.in;
        const int n = ILibInPlaceHTTPUnEscape(&text[0]);
        EXPECT_EQ(text.substr(0, static_cast<size_t>(n)), c.out) << c.in;
    }
}

TEST(UpnpParsers, XmlEscapeAndVerbatimStretches)
{
    const char* raw = "<a href=\"x\">&'";
    // The extra byte holds the terminator that EXPECT_STREQ relies on; all five of <, >, ", & and
    // ' are replaced.
    std::vector<char> out(static_cast<size_t>(ILibXmlEscapeLength(raw)) + 1);
    EXPECT_EQ(ILibXmlEscape(out.data(), raw), ILibXmlEscapeLength(raw));
    EXPECT_STREQ(out.data(), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;");

    struct Case
    {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"&lt;x&gt;", "<x>"},
        {"a\"&amp;\"b &amp;", "a\"&amp;\"b &"},
        {"&quot;&amp;&quot;", "\"&\""}, // a decoded quote opens no verbatim stretch
        {"&#65;", "&#65;"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        const int n = ILibInPlaceXmlUnEscape(&text[0]);
        // Going through c_str() cuts the text at the terminator that unescaping writes, and the
        // returned count must equal that length.
        EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
        EXPECT_EQ(n, static_cast<int>(c.out.size()));
    }
}

TEST(UpnpParsers, Base64RoundTripAndLenientDecode)
{
    unsigned char* encoded = nullptr;
    // Seven bytes take three 4-character groups, 12 characters in all, with "==" padding the last
    // group.
    EXPECT_EQ(ILibBase64Encode(reinterpret_cast<const unsigned char*>("hello!?"), 7, &encoded), 12);
    EXPECT_STREQ(reinterpret_cast<char*>(encoded), "aGVsbG8hPw==");
    std::free(encoded);

    // The decoder skips CR and LF, so line-wrapped input decodes to the same 7 bytes.
    const char* wrapped = "aGVs\r\nbG8h\nPw==";
    unsigned char* decoded = nullptr;
    EXPECT_EQ(ILibBase64Decode(reinterpret_cast<const unsigned char*>(wrapped), static_cast<int>(std::strlen(wrapped)),
                               &decoded),
              7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), 7), "hello!?");
    std::free(decoded);
    // Null input of length 0 yields 0 and sets the output pointer to null.
    EXPECT_EQ(ILibBase64Decode(nullptr, 0, &decoded), 0);
    EXPECT_EQ(decoded, nullptr);
}

TEST(UpnpParsers, MetadataTimes)
{
    struct Case
    {
        const char* text;
        int result;
    };
    // 0 means accepted and 1 refused. A date alone, a time with Z, a fraction or an offset are all
    // accepted, including 29 February of a leap year. A month of 13, hour 24, minute 60, a
    // single-digit month or hour, and an empty string are refused.
    const std::vector<Case> cases = {
        {"2024-02-29", 0},
        {"2024-02-29T12:30:45", 0},
        {"2024-02-29T12:30:45Z", 0},
        {"2024-02-29T12:30:45.123", 0},
        {"2024-02-29T12:30:45+01:00", 0},
        {"2024-02-29T12:30:45.123-05:30", 0},
        {"2024-13-01", 1},
        {"2024-01-01T24:00:00", 1},
        {"2024-01-01T12:60:00", 1},
        {"2024-1-01", 1},
        {"2024-01-01T1:00:00", 1},
        {"", 1},
    };
    for (const Case& c : cases) {
        time_t value = 0;
        EXPECT_EQ(ILibTime_ParseEx(c.text, &value), c.result) << c.text;
    }
    time_t value = 0;
    ASSERT_EQ(ILibTime_ParseEx("2024-02-29T12:30:45Z", &value), 0);
    // The serialized form carries no zone designator; the same clock fields are expected back.
    EXPECT_EQ(takeText(ILibTime_Serialize(value)), "2024-02-29T12:30:45");
    // A valid date gets midnight appended, and an impossible day yields null.
    EXPECT_EQ(takeText(ILibTime_ValidateDatePortion("2024-02-29")), "2024-02-29T00:00:00");
    EXPECT_EQ(takeText(ILibTime_ValidateDatePortion("2024-02-32")), "(none)");
}

TEST(UpnpContainers, HashTableCaseAndEmptyKeys)
{
    // One table compares keys exactly and the other ignores case, so only the second finds the
    // lower-case spelling.
    ILibHashTree* exact = ILibInitHashTree();
    ILibHashTree* loose = ILibInitHashTree_CaseInSensitive();
    int one = 1;
    ILibAddEntry(exact, "CONTENT-LENGTH", 14, &one);
    ILibAddEntry(loose, "CONTENT-LENGTH", 14, &one);
    EXPECT_EQ(ILibGetEntry(exact, "content-length", 14), nullptr);
    EXPECT_EQ(ILibGetEntry(loose, "content-length", 14), &one);
    ILibAddEntry(loose, "", 0, &one);
    EXPECT_EQ(ILibHasEntry(loose, "", 0), 0);

    ILibAddEntryEx(exact, "b", 1, nullptr, 7);
    ILibAddEntryEx(exact, "a", 1, nullptr, 8);
    std::vector<std::string> order;
    ILibHashTreeEnumerator* en = ILibHashTree_GetEnumerator(exact);
    // MoveNext returns 0 while an entry is available; enumeration follows insertion order
    // ("CONTENT-LENGTH", "b", "a"), not key order.
    while (ILibHashTree_MoveNext(en) == 0) {
        char* key = nullptr;
        int keyLength = 0;
        // Passing null for the data output asks only for the key pointer and its length.
        ILibHashTree_GetValue(en, &key, &keyLength, nullptr);
        order.emplace_back(key, static_cast<size_t>(keyLength));
    }
    ILibHashTree_DestroyEnumerator(en);
    EXPECT_EQ(order, (std::vector<std::string>{"CONTENT-LENGTH", "b", "a"}));
    ILibDeleteEntry(exact, "b", 1);
    EXPECT_EQ(ILibHasEntry(exact, "b", 1), 0);
    ILibDestroyHashTree(exact);
    ILibDestroyHashTree(loose);
}

TEST(UpnpContainers, ListQueueAndStack)
{
    int a = 1, b = 2, c = 3;
    ILibLinkedList* list = ILibLinkedList_Create();
    ILibLinkedList_AddTail(list, &b);
    // The list becomes a, c, b after the InsertAfter call, then a, c, b, c after the next AddTail.
    ILibLinkedListNode* head = ILibLinkedList_AddHead(list, &a);
    ILibLinkedList_InsertAfter(head, &c);
    ILibLinkedList_AddTail(list, &c);
    // Every node holding &c is removed and the count returned, leaving a, b.
    EXPECT_EQ(ILibLinkedList_Remove_ByData(list, &c), 2);
    EXPECT_EQ(ILibLinkedList_GetCount(list), 2);
    EXPECT_EQ(ILibLinkedList_GetDataFromNode(ILibLinkedList_GetNode_Tail(list)), &b);
    // The copy holds the same data pointers, which stay owned by the test's locals.
    ILibLinkedList* copy = ILibLinkedList_ShallowCopy(list);
    EXPECT_EQ(ILibLinkedList_GetDataFromNode(ILibLinkedList_GetNode_Head(copy)), &a);
    ILibLinkedList_Destroy(copy);
    ILibLinkedList_Destroy(list);

    ILibQueue* q = ILibQueue_Create();
    ILibQueue_EnQueue(q, &a);
    ILibQueue_EnQueue(q, &b);
    EXPECT_EQ(ILibQueue_DeQueue(q), &a);
    EXPECT_EQ(ILibQueue_DeQueue(q), &b);
    // Dequeuing from an empty queue gives null.
    EXPECT_EQ(ILibQueue_DeQueue(q), nullptr);
    ILibQueue_Destroy(q);

    // The stack is a bare head pointer passed by address; pops come out last-in first-out, and a
    // pop on a cleared stack gives null.
    void* stack = nullptr;
    ILibCreateStack(&stack);
    ILibPushStack(&stack, &a);
    ILibPushStack(&stack, &b);
    EXPECT_EQ(ILibPopStack(&stack), &b);
    ILibClearStack(&stack);
    EXPECT_EQ(ILibPopStack(&stack), nullptr);
}
