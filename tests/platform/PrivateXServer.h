#pragma once

// An Xvfb of one test's own, on a display number the server picks itself
// (-displayfd), so it never meets the shared test display or another run.
// With RandR, so tests can change modes and add monitors.
#include "TestDaemons.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class PrivateXServer
{
public:
    PrivateXServer(int width, int height)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> args = {
            "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "+extension", "RANDR", "-nolisten",
            "tcp",  "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        extern char** environ;
        if (posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_pid > 0 && std::chrono::steady_clock::now() < deadline) {
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(fds[0], &c, 1) != 1)
                break;
            if (c == '\n') {
                m_name = ":" + number;
                break;
            }
            number += c;
        }
        close(fds[0]);
    }

    ~PrivateXServer() { endProcess(m_pid); }

    bool ok() const { return !m_name.empty(); }
    // Kills the server now, as a display that goes away.
    void end()
    {
        if (m_pid > 0)
            kill(m_pid, SIGKILL);
        endProcess(m_pid);
        m_pid = 0;
    }
    // ":N", for XOpenDisplay.
    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = 0;
    std::string m_name;
};
