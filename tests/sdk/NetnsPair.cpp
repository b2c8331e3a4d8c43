#include "NetnsPair.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
// Counts pairs in this process so that each pair gets its own namespace and veth names.
std::atomic<int> g_pairs{0};

// Polls every 20 ms and reaps the child once it has exited; on a timeout the child is left
// unreaped.
bool waitExit(pid_t pid, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Yields an empty string when the file cannot be read.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

NetnsPair::NetnsPair() : m_home(-1)
{
    // For pid 4242 and pair 3 the names are veylis-4242-3-s/-r and vy4242s3/vy4242r3. The veth
    // names stay within the 15-character interface limit: at most 6 pid digits and 1 pair digit.
    const int n = g_pairs++;
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(n);
    m_names[Sender] = "veylis-" + tag + "-s";
    m_names[Responder] = "veylis-" + tag + "-r";
    const std::string vethS = "vy" + std::to_string(getpid() % 1000000) + "s" + std::to_string(n % 10);
    const std::string vethR = "vy" + std::to_string(getpid() % 1000000) + "r" + std::to_string(n % 10);
    char dir[] = "/tmp/veylis-netns-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        m_error = "cannot make a temporary folder";
        return;
    }
    m_dir = dir;
    // The side folders and m_dir exist before the root check, so the destructor still removes them
    // on failure.
    mkdir(Dir(Sender).c_str(), 0700);
    mkdir(Dir(Responder).c_str(), 0700);
    if (geteuid() != 0) {
        m_error = "network namespaces need root: run the discovery tests as root";
        return;
    }
    const std::string s = m_names[Sender], r = m_names[Responder];
    const bool made = Command("ip netns add " + s) && Command("ip netns add " + r) &&
        Command("ip link add " + vethS + " type veth peer name " + vethR) &&
        Command("ip link set " + vethS + " netns " + s) && Command("ip link set " + vethR + " netns " + r) &&
        Command("ip -n " + s + " addr add 10.77.0.1/24 brd + dev " + vethS) &&
        Command("ip -n " + r + " addr add 10.77.0.2/24 brd + dev " + vethR) &&
        Command("ip -n " + s + " link set lo up") && Command("ip -n " + r + " link set lo up") &&
        Command("ip -n " + s + " link set " + vethS + " up") && Command("ip -n " + r + " link set " + vethR + " up") &&
        Command("ip -n " + s + " route add 224.0.0.0/4 dev " + vethS) &&
        Command("ip -n " + r + " route add 224.0.0.0/4 dev " + vethR);
    if (!made && m_error.empty())
        m_error = "cannot make the namespace pair";
    if (made) {
        // Saves each veth name in its side's folder, where StartAvahi reads it back.
        std::ofstream(Dir(Sender) + "/veth") << vethS;
        std::ofstream(Dir(Responder) + "/veth") << vethR;
    }
}

NetnsPair::~NetnsPair()
{
    Leave();
    // Stops processes newest first, so publishers and avahi go before the dbus-daemon they use;
    // SIGTERM, up to 3 s, then SIGKILL and a blocking reap.
    for (auto p = m_processes.rbegin(); p != m_processes.rend(); ++p) {
        kill(p->pid, SIGTERM);
        if (!waitExit(p->pid, 3000)) {
            kill(p->pid, SIGKILL);
            waitpid(p->pid, nullptr, 0);
        }
    }
    // Deletes both namespace names even if they were never made, with errors silenced.
    for (const std::string& name : m_names)
        if (!name.empty())
            (void)std::system(("ip netns del " + name + " 2>/dev/null").c_str());
    if (!m_dir.empty())
        (void)std::system(("rm -rf " + m_dir).c_str());
}

std::string NetnsPair::Dir(Side side) const
{
    return m_dir + (side == Sender ? "/sender" : "/responder");
}

bool NetnsPair::Command(const std::string& command)
{
    // Each command appends its stderr to commands.log; the first failure copies the whole log into
    // m_error.
    const int status = std::system((command + " 2>>" + m_dir + "/commands.log").c_str());
    if (status != 0 && m_error.empty())
        m_error = "'" + command + "' failed: " + readFile(m_dir + "/commands.log");
    return status == 0;
}

bool NetnsPair::Enter(Side side)
{
    // Only the first Enter saves the thread's namespace, so after several Enters, Leave still
    // returns to where the thread began. setns moves only the calling thread.
    if (m_home < 0)
        m_home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = open(("/run/netns/" + m_names[side]).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return entered;
}

void NetnsPair::Leave()
{
    // Does nothing if the thread never entered; the saved descriptor is closed, so the next Enter
    // saves anew.
    if (m_home >= 0) {
        setns(m_home, CLONE_NEWNET);
        close(m_home);
        m_home = -1;
    }
}

bool NetnsPair::RunIn(Side side, const std::function<void()>& work)
{
    bool entered = false;
    // Runs the work on a new thread so the caller's namespace never changes; the work is skipped
    // if entering fails.
    std::thread worker([&] {
        const int fd = open(("/run/netns/" + m_names[side]).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        if (entered)
            work();
    });
    worker.join();
    return entered;
}

bool NetnsPair::Spawn(Side side, const std::vector<std::string>& argv, const std::string& log, bool privateRun)
{
    const std::string netns = "/run/netns/" + m_names[side];
    const std::string bus = "DBUS_SYSTEM_BUS_ADDRESS=" + BusAddress(side);
    // argv and the two-entry environment are built before the fork. The bus address points the
    // child at its side's own dbus-daemon.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char* env[] = {const_cast<char*>(bus.c_str()), const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // A test that dies takes its daemons with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int ns = open(netns.c_str(), O_RDONLY | O_CLOEXEC);
        // Exit codes 126, 125 and 127 tell apart a failed log or namespace, a failed private /run
        // and a failed execve.
        if (out < 0 || ns < 0 || setns(ns, CLONE_NEWNET) != 0)
            _exit(126);
        dup2(out, 1);
        dup2(out, 2);
        // avahi-daemon keeps its pid file and socket at a fixed place under
        // /run: each daemon gets a private /run of its own.
        if (privateRun &&
            (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0))
            _exit(125);
        // execve does no PATH search, so argv[0] must be an absolute path.
        execve(args[0], args.data(), env);
        _exit(127);
    }
    // Returns true once the fork succeeds; a child that fails later shows only in its log or exit
    // status.
    m_processes.push_back({pid, log});
    return true;
}

bool NetnsPair::WaitForCommand(const std::string& command, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (std::system((command + " 2>/dev/null").c_str()) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (m_error.empty())
        m_error = "'" + command + "' never succeeded";
    return false;
}

bool NetnsPair::WaitForText(const std::string& path, const std::string& text, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (readFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (m_error.empty())
        m_error = "'" + text + "' never appeared in " + path + ": " + readFile(path);
    return false;
}

std::string NetnsPair::BusAddress(Side side) const
{
    return "unix:path=" + Dir(side) + "/bus";
}

bool NetnsPair::StartAvahi(Side side, bool ipv6)
{
    if (!Ok())
        return false;
    const std::string dir = Dir(side);
    const std::string veth = readFile(dir + "/veth");
    // mDNS over IPv6 needs the veth's link-local address past its duplicate check.
    if (ipv6 &&
        (!Command("ip netns exec " + m_names[side] + " sysctl -qw net.ipv6.conf." + veth + ".disable_ipv6=0") ||
         !WaitForCommand(
             "ip -n " + m_names[side] + " -6 addr show dev " + veth + " scope link -tentative | grep -q inet6", 10000)))
        return false;
    std::ofstream(dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << BusAddress(side)
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    std::ofstream(dir + "/avahi.conf") << "[server]\nhost-name=veylis-" << (side == Sender ? "sender" : "responder")
                                       << "\nuse-ipv4=yes\nuse-ipv6=" << (ipv6 ? "yes" : "no")
                                       << "\nallow-interfaces=" << veth
                                       << "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                          "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    // avahi needs the bus, so the dbus-daemon must print its address, through --print-address into
    // its log, before avahi starts.
    if (!Spawn(side, {"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + dir + "/bus.conf", "--print-address"},
               dir + "/dbus.log", false) ||
        !WaitForText(dir + "/dbus.log", "unix:path=", 10000))
        return false;
    if (access("/usr/sbin/avahi-daemon", X_OK) != 0) {
        m_error = "avahi-daemon is not installed (scripts/setup-deps installs it)";
        return false;
    }
    return SpawnAvahi(side);
}

bool NetnsPair::SpawnAvahi(Side side)
{
    const std::string dir = Dir(side);
    if (!Spawn(side,
               {"/usr/sbin/avahi-daemon", "-f", dir + "/avahi.conf", "--no-drop-root", "--no-chroot", "--no-rlimits",
                "--no-proc-title"},
               dir + "/avahi.log", true))
        return false;
    // Remembers avahi's pid for RestartAvahi.
    m_avahi[side] = m_processes.back().pid;
    return WaitForText(dir + "/avahi.log", "Server startup complete", 15000);
}

bool NetnsPair::RestartAvahi(Side side)
{
    const pid_t pid = m_avahi[side];
    if (pid <= 0)
        return false;
    kill(pid, SIGTERM);
    if (!waitExit(pid, 5000)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Dropping the old pid keeps the destructor from signalling a pid that may be reused; the new
    // daemon reuses the avahi.conf that StartAvahi wrote.
    for (auto p = m_processes.begin(); p != m_processes.end(); ++p)
        if (p->pid == pid) {
            m_processes.erase(p);
            break;
        }
    m_avahi[side] = 0;
    return SpawnAvahi(side);
}

bool NetnsPair::PublishAddress(const std::string& host, const std::string& address)
{
    // The process count makes each publisher's log name unique; success is judged from the log
    // line.
    const std::string log = Dir(Responder) + "/publish-" + std::to_string(m_processes.size()) + ".log";
    return Spawn(Responder, {"/usr/bin/avahi-publish", "-a", "-R", host, address}, log, false) &&
        WaitForText(log, "Established under name", 15000);
}

bool NetnsPair::Publish(const std::string& name, const std::string& type, int port, const std::vector<std::string>& txt,
                        const std::string& host)
{
    std::vector<std::string> argv = {"/usr/bin/avahi-publish", "-s"};
    // The TXT strings follow the port as trailing arguments; an empty host leaves out -H.
    if (!host.empty())
        argv.insert(argv.end(), {"-H", host});
    argv.insert(argv.end(), {name, type, std::to_string(port)});
    argv.insert(argv.end(), txt.begin(), txt.end());
    const std::string log = Dir(Responder) + "/publish-" + std::to_string(m_processes.size()) + ".log";
    return Spawn(Responder, argv, log, false) && WaitForText(log, "Established under name", 15000);
}
