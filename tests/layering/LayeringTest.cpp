// Each src/ folder may include only from itself and the folders below it.
// The table follows the layer order of the top CMakeLists.txt; a folder that
// does not exist yet simply has nothing to check.
#include "SourceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Each row lists exactly what the folder includes today: a new use from a
// lower folder is added here on purpose, and a use that goes away leaves.
const std::map<std::string, std::set<std::string>>& allowedIncludes()
{
    static const std::map<std::string, std::set<std::string>> table{
        {"common", {"common"}},
        {"platform", {"common", "platform"}},
        {"legacy", {"common", "legacy"}},
        {"mirroring", {"common", "mirroring"}},
        {"capture", {"common", "platform", "capture"}},
        {"unifiedprotocol", {"common", "unifiedprotocol"}},
        {"unifiedclient", {"common", "unifiedprotocol", "unifiedclient"}},
        {"sdk", {"common", "legacy", "mirroring", "unifiedprotocol", "unifiedclient", "sdk"}},
        {"dlna", {"common", "dlna"}},
        {"engine", {"common", "platform", "mirroring", "capture", "sdk", "dlna", "engine"}},
        // The process-wide owners (ProcessResources) and the receiver
        // settings reach below the engine on purpose.
        {"app", {"common", "platform", "capture", "unifiedprotocol", "sdk", "dlna", "engine", "app"}},
    };
    return table;
}

struct Violation
{
    std::string file;
    int line;
    std::string included;
};

// Quoted includes whose first path part names a src/ folder.
std::vector<Violation> violationsIn(const fs::path& folder, const std::set<std::string>& allowed,
                                    const std::set<std::string>& srcFolders)
{
    static const std::regex include(R"re(^\s*#\s*include\s*"([A-Za-z0-9_]+)/)re");
    std::vector<Violation> found;
    for (const fs::path& path : sourceFilesBelow(folder)) {
        std::ifstream in(path);
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            ++number;
            std::smatch m;
            if (!std::regex_search(text, m, include))
                continue;
            const std::string target = m[1];
            if (srcFolders.count(target) && !allowed.count(target))
                found.push_back({path.string(), number, target});
        }
    }
    return found;
}

// The src/ folders that files below `folder` include from.
std::set<std::string> usedFolders(const fs::path& folder, const std::set<std::string>& srcFolders)
{
    std::set<std::string> used;
    for (const Violation& v : violationsIn(folder, {}, srcFolders))
        used.insert(v.included);
    return used;
}

std::set<std::string> srcFolders(const fs::path& src)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(src))
        if (entry.is_directory())
            names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(Layering, EveryFolderIncludesOnlyFromFoldersBelowIt)
{
    const fs::path src = fs::path(testpaths::sourceDir()) / "src";
    const std::set<std::string> folders = srcFolders(src);
    for (const std::string& folder : folders) {
        const auto rule = allowedIncludes().find(folder);
        ASSERT_NE(rule, allowedIncludes().end())
            << "src/" << folder << " has no row in the layering table; add one in its layer's place";
        for (const Violation& v : violationsIn(src / folder, rule->second, folders))
            ADD_FAILURE() << v.file << ":" << v.line << " includes from " << v.included << "/, which src/" << folder
                          << " must not use";
    }
}

TEST(Layering, TableAllowsOnlyWhatTheCodeUses)
{
    const fs::path src = fs::path(testpaths::sourceDir()) / "src";
    const std::set<std::string> folders = srcFolders(src);
    for (const auto& [folder, allowed] : allowedIncludes()) {
        if (!folders.count(folder))
            continue;
        const std::set<std::string> used = usedFolders(src / folder, folders);
        for (const std::string& other : allowed)
            if (other != folder && !used.count(other))
                ADD_FAILURE() << "src/" << folder << " no longer includes from " << other
                              << "/: take it out of the folder's row";
    }
}

TEST(Layering, NoTwoFoldersMayIncludeEachOther)
{
    // The table itself must be a strict order, or the check above proves nothing.
    for (const auto& [folder, allowed] : allowedIncludes())
        for (const std::string& other : allowed) {
            if (other == folder)
                continue;
            const auto back = allowedIncludes().find(other);
            ASSERT_NE(back, allowedIncludes().end()) << other;
            EXPECT_FALSE(back->second.count(folder)) << folder << " and " << other << " may include each other";
        }
}

TEST(Layering, CheckerSeesAnUpwardInclude)
{
    const fs::path root = fs::temp_directory_path() / ("layering-" + std::to_string(::getpid()));
    fs::create_directories(root / "legacy" / "deep");
    std::ofstream(root / "legacy" / "deep" / "A.cpp") << "#include \"legacy/B.h\"\n"
                                                         "  #  include \"mirroring/C.h\"\n"
                                                         "#include <mirroring/D.h>\n"
                                                         "// #include \"sdk/E.h\" in a comment is not an include\n";
    const auto found = violationsIn(root / "legacy", allowedIncludes().at("legacy"), {"legacy", "mirroring", "sdk"});
    fs::remove_all(root);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].included, "mirroring");
    EXPECT_EQ(found[0].line, 2);
}
