#pragma once

// The daemons a test runs for itself (a private bus, a media server, a mock
// service): each started from PATH with the environment given, its output in
// <folder>/<name>.log, and ended, the last started first, with the object.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Asks a process to end, and kills it when it has not after 5 s.
inline void endProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A session bus configuration listening at `address` that lets every client
// own any name and send anywhere.
inline void writeOpenBusConfig(const std::string& path, const std::string& address)
{
    std::ofstream(path) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>"
                        << address
                        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
}

class TestDaemons
{
public:
    TestDaemons() = default;
    TestDaemons(const TestDaemons&) = delete;
    TestDaemons& operator=(const TestDaemons&) = delete;
    ~TestDaemons()
    {
        for (auto it = m_pids.rbegin(); it != m_pids.rend(); ++it)
            endProcess(*it);
    }

    // Where the logs go and what every daemon's environment holds.
    void configure(std::string folder, std::vector<std::string> environment)
    {
        m_folder = std::move(folder);
        m_environment = std::move(environment);
    }

    // Starts args[0]; false with error() when it cannot run.
    bool spawn(const std::string& name, std::vector<std::string> args, pid_t* out = nullptr)
    {
        std::vector<std::string> env = m_environment;
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = m_folder + "/" + name + ".log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_error = "cannot run " + args[0] + " (is its package installed?)";
            return false;
        }
        m_pids.push_back(pid);
        if (std::find(m_names.begin(), m_names.end(), name) == m_names.end())
            m_names.push_back(name);
        if (out)
            *out = pid;
        return true;
    }

    // Waits until ready() holds; false with error() when a daemon ends first
    // or 30 s pass (well under a second each on an idle machine).
    template <typename Ready>
    bool waitFor(Ready ready, const std::string& what)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready())
                return true;
            for (pid_t pid : m_pids) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    m_error = what + ": a daemon ended early";
                    m_pids.erase(std::find(m_pids.begin(), m_pids.end(), pid));
                    return false;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_error = "timed out waiting for " + what;
        return false;
    }

    // Ends one daemon now.
    void end(pid_t pid)
    {
        const auto it = std::find(m_pids.begin(), m_pids.end(), pid);
        if (it == m_pids.end())
            return;
        m_pids.erase(it);
        endProcess(pid);
    }

    // Leaves one daemon to the caller, who ends it with endProcess(); nor is
    // it watched while waiting.
    void release(pid_t pid)
    {
        const auto it = std::find(m_pids.begin(), m_pids.end(), pid);
        if (it != m_pids.end())
            m_pids.erase(it);
    }

    void setError(std::string error) { m_error = std::move(error); }
    // What went wrong, with the start of each daemon's output.
    std::string error() const
    {
        std::string all = m_error;
        for (const std::string& name : m_names) {
            std::ifstream in(m_folder + "/" + name + ".log");
            std::stringstream text;
            text << in.rdbuf();
            if (!text.str().empty())
                all += "\n--- " + name + ":\n" + text.str().substr(0, 4000);
        }
        return all;
    }

private:
    std::string m_folder, m_error;
    std::vector<std::string> m_environment, m_names;
    std::vector<pid_t> m_pids;
};
