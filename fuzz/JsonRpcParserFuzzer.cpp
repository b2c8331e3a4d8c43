// Feeds arbitrary text to the JSON-RPC parser. The parser may refuse it only
// with JsonRpcException; any other exception escapes and aborts the run. A
// message it accepts and the generator can write must read back the same.
// The JSON library writes bytes that are not UTF-8 as U+FFFD, so texts that
// are not valid UTF-8 are compared only after that first rewrite.
#include "common/unifiedprotocol/JsonMessage.h"
#include "common/unifiedprotocol/JsonRpcException.h"
#include "common/unifiedprotocol/JsonRpcParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace unifiedprotocol;

namespace
{

void check(bool condition, const char* what, const std::string& text)
{
    if (condition)
        return;
    std::fprintf(stderr, "round trip differs in %s for text: %s\n", what, text.c_str());
    std::abort();
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    JsonMessage message;
    try {
        JsonRpcParser().stringToJson(text, message);
    } catch (const JsonRpcException&) {
        return 0;
    }

    std::string written;
    try {
        written = message.toString();
    } catch (const JsonRpcException&) {
        return 0; // e.g. a request with a null id: readable, not writable
    }
    const JsonMessage again(written); // must not throw
    check(again.getMessageType() == message.getMessageType(), "kind", text);
    const bool hasMethod = message.getMessageType() <= JSONRPC_NOTIFICATION;
    const bool hasId = message.getMessageType() != JSONRPC_NOTIFICATION;
    if (hasMethod && isUtf8(message.getMethod()))
        check(again.getMethod() == message.getMethod(), "method", text);
    const JsonRpcID id = message.getRequestId();
    if (hasId && (id.getType() != JsonRpcID::ID_STRING || isUtf8(id.asString())))
        check(again.getRequestId() == id, "id", text);
    check(again.toString() == written, "text", text);
    return 0;
}
