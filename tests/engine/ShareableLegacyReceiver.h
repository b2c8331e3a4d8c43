#pragma once

#include "FakeLegacyReceiver.h"

#include <string>

// Readies a first-generation fake to be shown the screen: a full-HD
// capability with H.264, the answer a receiver gives to the stream request,
// and its command, image and audio channels listening. False when one
// cannot listen.
inline bool startShareableLegacy(FakeLegacyReceiver& fake)
{
    fake.SetCapability(0xFF, 0x10, 0x01, 1920, 1080);
    fake.SetAnswer(0x8C, std::string(1, '\x80'));
    return fake.StartCommand({3268}) && fake.StartImage(8080) && fake.StartAudio(1688);
}
