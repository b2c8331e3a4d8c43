#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Two network namespaces joined by a veth pair with private addresses and a
// multicast route, made for one test and removed with it: multicast (SSDP)
// stays between them and never reaches the machine's own interfaces.
// Side 'A' is the control point's, side 'B' the renderer's.
class NamespacePair
{
public:
    NamespacePair();
    ~NamespacePair();
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    bool ok() const { return m_ok; }
    const std::string& address(char side) const { return side == 'A' ? m_addressA : m_addressB; }
    const std::string& interfaceName(char side) const { return side == 'A' ? m_vethA : m_vethB; }

    // Runs `fn` on a thread that entered the side's namespace (threads it
    // starts stay there), and waits for it.
    bool runIn(char side, const std::function<void()>& fn) const;
    // Starts a program in side B's namespace, its output in `logPath`; 0 on
    // failure. It is killed when the calling thread ends, so call it from one
    // that lives as long as the test (the main thread).
    pid_t spawnInB(const std::vector<std::string>& argv, const std::string& logPath) const;
    // Ends a spawned program (SIGTERM, then SIGKILL after 3 s) and reaps it.
    static void stop(pid_t pid);

private:
    bool m_ok = false;
    std::string m_nsA;
    std::string m_nsB;
    std::string m_vethA;
    std::string m_vethB;
    std::string m_addressA = "10.203.77.1";
    std::string m_addressB = "10.203.77.2";
};
