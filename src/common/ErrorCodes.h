#pragma once

// Result codes recorded through KSErrorHandler: 0 is success, every failure
// is negative. Negative errno values are recorded as they are. The texts
// shown for these codes are in KSErrorHandler's table.
namespace ErrorCode
{
constexpr int kOk = 0;

// Objects and calls.
constexpr int kCreateObject = -6527001;
constexpr int kReentry = -6527002;
constexpr int kOutOfMemory = -6527003;
constexpr int kInitObject = -6527004;
constexpr int kReceiverTooOld = -6527005;
constexpr int kBusy = -6527007;
constexpr int kConnectionRejected = -6527009;
constexpr int kConnectionFailed = -6527010;
constexpr int kNotImplemented = -6527011;
constexpr int kCipherSetup = -6527013;
constexpr int kSizeLimit = -6527014;
constexpr int kUntrustedReceiver = -6527015;

// Connections.
constexpr int kNoTcpConnection = -6528001;
constexpr int kConnectionLost = -6528002;
constexpr int kEmptyPortList = -6528004;
constexpr int kNetworkThreadBusy = -6528005;
constexpr int kHandshakeFailed = -6528006;
constexpr int kNoAnswer = -6528101;
constexpr int kAliveTimeout = -6528102;
constexpr int kVideoPosition = -6528103;
constexpr int kNoBroadcastSocket = -6528104;
constexpr int kVideoDuration = -6528105;
constexpr int kImageSendFailed = -6528203;

// Receiver answers.
constexpr int kLoginRejected = -6528301;
constexpr int kVideoVolume = -6528309;

// The native generation's JSON-RPC layer.
constexpr int kPeerWithoutRpc = -6529001;
constexpr int kFullFrameRejected = -6529003;
constexpr int kInvalidObject = -6529006;
constexpr int kWrongObjectType = -6529007;
} // namespace ErrorCode
