#pragma once

#include "common/Logger.h"

// Result codes of the SDK layer (texts in the common error table, except
// the ones marked outside it).
namespace Reflexon2
{
namespace sdkerr
{
constexpr int kInitFailed = -6527004; // "Failed to init object: %s"
constexpr int kReceiverTooOld = -6527005; // the operation needs a newer receiver
constexpr int kBusy = -6527007; // "System is busy now. Please retry later!"
constexpr int kRejected = -6527009; // the receiver refused the connection
constexpr int kNotThisGeneration = -6527010; // "Connection Failed!": no receiver of this generation answered
constexpr int kNotImplemented = -6527011; // the generation has no such operation
constexpr int kNullParam = -6527014; // outside the table
constexpr int kUntrustedReceiver = -6527015; // the receiver's certificate is not trusted
constexpr int kNoConnection = -6528001; // no connection / no protocol is compatible
constexpr int kLoginRejected = -6528301;
constexpr int kImagePlayRefused = -6528302;
constexpr int kCommandLost = -6528306;
constexpr int kAlreadyLoggedIn = -6528317;
constexpr int kNoJsonRpcPeer = -6529001; // the peer does not speak the native JSON-RPC layer
constexpr int kFrameBeforeStart = -710; // outside the table
constexpr int kFrameMismatch = -720; // outside the table
} // namespace sdkerr
} // namespace Reflexon2

// Records a result at the call site of a KSErrorHandler subclass.
#define SDK_RECORD(code, arg1, arg2) RecordResult((code), (arg1), (arg2), __LINE__, __FILE__)

// One log line through the object's current logger (an unopened one drops it).
#define SDK_LOG(level, ...)                                                                                            \
    do {                                                                                                               \
        if (Logger* sdkLogger_ = GetLogger())                                                                          \
            sdkLogger_->Write(__FILE__, __LINE__, (level), __VA_ARGS__);                                               \
    } while (0)
