#pragma once

// Per-process paths for what a harness keeps on disk while it runs. A fuzzer
// stopped by a signal, a time-out or a crash runs no exit handler, so each
// start removes what ended processes of the same harness left behind.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// "<folder>/<prefix>-<pid><suffix>", after removing the "<prefix>-<pid>..."
// entries of the folder whose process no longer exists.
inline std::string scratchPath(const std::string& folder, const std::string& prefix, const std::string& suffix = "")
{
    namespace fs = std::filesystem;
    const std::string lead = prefix + "-";
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, lead.size(), lead) != 0)
            continue;
        size_t digits = lead.size();
        while (digits < name.size() && digits - lead.size() < 9 &&
               std::isdigit(static_cast<unsigned char>(name[digits])))
            ++digits;
        if (digits == lead.size())
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.substr(lead.size(), digits - lead.size()).c_str()));
        if (pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
    return folder + "/" + lead + std::to_string(getpid()) + suffix;
}
