/*
 * Decodes the error member of a JSON reply into the shared ReplyMessage record.
 */
#include "common/unifiedprotocol/ReplyMessage.h"

#include "common/unifiedprotocol/JsonMessage.h"

namespace unifiedprotocol
{

void parseErrorReply(const JsonMessage& reply, ReplyMessage& record)
{
    const Json::Value error = reply.getError();
    // Set before any member is read, so the record counts as an error even when "code" and
    // "message" are both missing.
    record.error = true;
    if (error.isMember("code")) {
        const Json::Value& code = error["code"];
        if (!code.isNull() && code.isUInt())
            record.code = static_cast<ErrorCodes>(code.asUInt());
    }
    if (error.isMember("message")) {
        const Json::Value& message = error["message"];
        if (message.isString())
            record.message = message.asString();
    }
}

} // namespace unifiedprotocol
