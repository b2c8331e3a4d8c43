/*
 * Collects every regular file at any depth below the folder whose extension is exactly .h, .hpp,
 * .cpp or .c, for the layering and print checks to scan; the order follows the directory walk,
 * which std::filesystem leaves unspecified.
 */
#pragma once

#include <filesystem>
#include <vector>

// Every C and C++ source and header below the folder.
inline std::vector<std::filesystem::path> sourceFilesBelow(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        const std::string ext = entry.path().extension().string();
        if (ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".c")
            files.push_back(entry.path());
    }
    return files;
}
