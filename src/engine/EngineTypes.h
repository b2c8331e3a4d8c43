#pragma once

#include <QMetaType>

// Outcome of a login operation (second argument of loginResult).
enum LoginResultCode : int {
    LOGIN_SUCCESS = 101,
    LOGIN_FAILED = 102,
    LOGIN_CODE_REQUIRED = 103,
    LOGIN_ALPHANUMERIC_CODE_REQUIRED = 104,
    LOGIN_CONNECT_FAILED = 105,
    LOGIN_RECEIVER_INFO_FAILED = 106,
    LOGIN_RECEIVER_NOT_SUPPORTED = 107,
    // The connect failed because the receiver's certificate is not trusted.
    LOGIN_RECEIVER_NOT_TRUSTED = 108,
};

// Outcome of starting screen sharing; mirrorResult also carries negative SDK codes.
enum MirrorResultCode : int {
    MIRROR_STARTED = 201,
    MIRROR_NOT_CONNECTED = 202,
};

// Argument of keyDown; nothing in the engine produces one.
enum HardwareKeyCode : int {
    HARDWARE_KEY_NONE = 0,
    HARDWARE_KEY_VOLUME_UP = 301,
    HARDWARE_KEY_VOLUME_DOWN = 302,
};

// The only receiver product this sender logs in to.
constexpr unsigned int SUPPORTED_PRODUCT_ID = 34944;

Q_DECLARE_METATYPE(LoginResultCode)
Q_DECLARE_METATYPE(MirrorResultCode)
Q_DECLARE_METATYPE(HardwareKeyCode)
