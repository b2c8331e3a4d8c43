#pragma once

#include <string>

namespace Reflexon2
{

// A file that a unified-protocol receiver offers to the sender.
struct FileMetaData
{
    int FileId = 0;
    std::string Name;
    int Value = 0;
    std::string Description;
};

} // namespace Reflexon2
