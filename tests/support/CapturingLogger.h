#pragma once

#include "common/Logger.h"

#include <mutex>
#include <string>
#include <vector>

// Keeps every finished log line instead of writing it (open it on the
// console, so that it accepts lines at all).
class CapturingLogger : public Logger
{
public:
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_linesLock);
        return m_lines;
    }

protected:
    void WriteLogMessage(const char* line) override
    {
        std::lock_guard<std::mutex> lock(m_linesLock);
        m_lines.emplace_back(line);
    }

private:
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};
