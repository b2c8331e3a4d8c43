#include "support/NamespacePair.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

NamespacePair::NamespacePair()
{
    const std::string id = std::to_string(::getpid());
    m_nsA = "vyupnpA" + id;
    m_nsB = "vyupnpB" + id;
    m_vethA = "vya" + id;
    m_vethB = "vyb" + id;
    // The veth pair is made inside A with its peer straight in B: it never
    // appears among the machine's own interfaces.
    m_ok = run("ip netns add " + m_nsA) && run("ip netns add " + m_nsB) &&
        run("ip -n " + m_nsA + " link add " + m_vethA + " type veth peer name " + m_vethB + " netns " + m_nsB) &&
        run("ip -n " + m_nsA + " addr add " + m_addressA + "/24 dev " + m_vethA) &&
        run("ip -n " + m_nsB + " addr add " + m_addressB + "/24 dev " + m_vethB) &&
        run("ip -n " + m_nsA + " link set lo up") && run("ip -n " + m_nsB + " link set lo up") &&
        run("ip -n " + m_nsA + " link set " + m_vethA + " up") &&
        run("ip -n " + m_nsB + " link set " + m_vethB + " up") &&
        run("ip -n " + m_nsA + " route add 224.0.0.0/4 dev " + m_vethA) &&
        run("ip -n " + m_nsB + " route add 224.0.0.0/4 dev " + m_vethB);
}

NamespacePair::~NamespacePair()
{
    run("ip netns del " + m_nsA);
    run("ip netns del " + m_nsB);
}

bool NamespacePair::runIn(char side, const std::function<void()>& fn) const
{
    const std::string path = "/run/netns/" + (side == 'A' ? m_nsA : m_nsB);
    bool entered = false;
    std::thread thread([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        if (entered)
            fn();
    });
    thread.join();
    return entered;
}

pid_t NamespacePair::spawnInB(const std::vector<std::string>& argv, const std::string& logPath) const
{
    std::vector<std::string> full = {"ip", "netns", "exec", m_nsB};
    full.insert(full.end(), argv.begin(), argv.end());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid < 0 ? 0 : pid;
    // The program dies with the test, even a crashed one: `ip netns exec`
    // execs it in place (no shell, no fork), so the signal reaches it. A
    // parent gone before the request leaves no one to wait for.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
    }
    std::vector<char*> args;
    for (std::string& a : full)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

void NamespacePair::stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}
