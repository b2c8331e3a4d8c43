#pragma once

#include <string>
#include <vector>

namespace Reflexon2
{

// One display of a unified-protocol receiver, as its moderation reports it,
// with the sources shown on it (pixel rectangles on that display).
struct DisplayObject
{
    struct Source
    {
        std::string SourceId;
        std::string Text;
        int X = 0;
        int Y = 0;
        int Width = 0;
        int Height = 0;
        std::string AnimationType;
        int AnimationTime = 0;
    };

    std::string DisplayId;
    std::string Name;
    int PositionX = 0;
    int PositionY = 0;
    int Width = 0;
    int Height = 0;
    std::vector<Source> Sources;
};

} // namespace Reflexon2
