#pragma once

namespace Reflexon2
{

// What a receiver can show: its largest picture and what it decodes.
struct BaseStationCapability
{
    unsigned short usMaxWidth = 0;
    unsigned short usMaxHeight = 0;
    bool bH264 = false;
    bool bCodec8 = false;
    bool bAudio = false;
    bool bFlag4 = false;
    bool bFlag5 = false;
};

} // namespace Reflexon2
