#pragma once

// Text utilities of the UPnP stack: splitting without copying, trimming,
// numbers, the string family, URL and XML escaping, Base64 and the date and
// time texts of UPnP metadata. Texts are (pointer, length) pairs into the
// caller's buffer unless an operation says it returns a copy; copies are
// allocated with malloc and freed by the caller with free().

#include <cstdint>
#include <ctime>
#include <string>

struct parser_result_field
{
    char* data;
    int datalength;
    parser_result_field* NextResult;
};

struct parser_result
{
    parser_result_field* FirstResult;
    parser_result_field* LastResult;
    int NumResults;
};

// Splits the `length` characters at `offset` at every whole occurrence of the
// delimiter; empty tokens count, so the count is delimiters found + 1.
parser_result* ILibParseString(char* buffer, int offset, int length, const char* Delimiter, int DelimiterLength);
// As ILibParseString, but delimiters inside quotes (the first quote character
// met, " or ', for the whole text) do not split.
parser_result* ILibParseStringAdv(char* buffer, int offset, int length, const char* Delimiter, int DelimiterLength);
void ILibDestructParserResults(parser_result* result);

// Drops leading and trailing spaces and backspaces; moves *theString forward.
int ILibTrimString(char** theString, int length);
int ILibGetLong(const char* TestValue, int TestValueLength, long* NumericValue);
int ILibGetULong(const char* TestValue, int TestValueLength, unsigned long* NumericValue);
int ILibIsDelimiter(const char* buffer, int offset, int buffersize, const char* Delimiter, int DelimiterLength);
int ILibFindEntryInTable(const char* Entry, const char** Table);
int ILibString_IndexOfFirstWhiteSpace(const char* inString, int inStringLength);

int ILibString_StartsWith(const char* inString, int inStringLength, const char* startWithString,
                          int startWithStringLength);
int ILibString_StartsWithEx(const char* inString, int inStringLength, const char* startWithString,
                            int startWithStringLength, int caseSensitive);
int ILibString_EndsWith(const char* inString, int inStringLength, const char* endWithString, int endWithStringLength);
int ILibString_EndsWithEx(const char* inString, int inStringLength, const char* endWithString, int endWithStringLength,
                          int caseSensitive);
int ILibString_IndexOf(const char* inString, int inStringLength, const char* indexOf, int indexOfLength);
int ILibString_IndexOfEx(const char* inString, int inStringLength, const char* indexOf, int indexOfLength,
                         int caseSensitive);
int ILibString_LastIndexOf(const char* inString, int inStringLength, const char* lastIndexOf, int lastIndexOfLength);
int ILibString_LastIndexOfEx(const char* inString, int inStringLength, const char* lastIndexOf, int lastIndexOfLength,
                             int caseSensitive);
char* ILibString_Replace(const char* inString, int inStringLength, const char* replaceThis, int replaceThisLength,
                         const char* replaceWithThis, int replaceWithThisLength);
char* ILibString_Cat(const char* inString1, int inString1Len, const char* inString2, int inString2Len);
char* ILibString_Copy(const char* inString, int length);
char* ILibString_ToUpper(const char* inString, int length);
char* ILibString_ToLower(const char* inString, int length);
void ILibToUpper(const char* in, int inLength, char* out);
void ILibToLower(const char* in, int inLength, char* out);

int ILibHTTPEscapeLength(const char* data);
int ILibHTTPEscape(char* outdata, const char* data);
// Decodes %XX in place; a '%' not followed by two hexadecimal digits stays as
// it is. Writes no NUL at the new end.
int ILibInPlaceHTTPUnEscape(char* data);
int ILibXmlEscapeLength(const char* data);
int ILibXmlEscape(char* outdata, const char* indata);
int ILibInPlaceXmlUnEscape(char* data);

// Base64 (RFC 4648). Results are new NUL-terminated buffers (free()).
int ILibBase64Encode(const unsigned char* input, int inputlen, unsigned char** output);
int ILibBase64Decode(const unsigned char* input, int inputlen, unsigned char** output);

// Date and time texts of UPnP content metadata ("YYYY-MM-DDThh:mm:ss").
char* ILibTime_Serialize(time_t timeVal);
int ILibTime_ParseEx(const char* timeString, time_t* val);
time_t ILibTime_Parse(const char* timeString);
char* ILibTime_ValidateDatePortion(const char* timeString);
int ILibTime_ValidateTimePortion(const char* timeString);
// Milliseconds of the monotonic clock.
int64_t ILibTime_Count();
int ILibGetCurrentTimezoneOffset_Minutes();
int ILibIsDaylightSavingsTime();

// Whole files; 0 / none when the file cannot be opened.
int ILibReadFileFromDiskEx(char** Target, const char* FileName);
char* ILibReadFileFromDisk(const char* FileName);
void ILibWriteStringToDisk(const char* FileName, const char* data);
void ILibWriteStringToDiskEx(const char* FileName, const char* data, int dataLen);
void ILibDeleteFileFromDisk(const char* FileName);

// Dotted form of an IPv4 address in network byte order; a copy per call.
std::string ILibIPAddress_ToDottedQuad(uint32_t ip);
