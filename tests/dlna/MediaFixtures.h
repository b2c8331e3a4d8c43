#pragma once

#include "common/TempDir.h"

#include <cstdlib>
#include <string>

// Small media files made by ffmpeg for the probe and the media source.
// Returns the file's path, or empty when ffmpeg failed.
inline std::string MakeMedia(const TempDir& dir, const std::string& name, const std::string& ffmpegArgs)
{
    std::string path = dir.file(name);
    std::string command = "ffmpeg -nostdin -v error -y " + ffmpegArgs + " '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

inline std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}
