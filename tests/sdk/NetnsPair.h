#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Two network namespaces made for one test, joined by a veth pair: the
// sender side holds 10.77.0.1/24, the responder side 10.77.0.2/24, each with
// its loopback up and a multicast route on its veth. Broadcasts and mDNS stay
// inside the pair. Daemons started here (a D-Bus bus and avahi-daemon per
// side, publishers) run inside their side's namespace with private runtime
// folders, and are stopped with the pair. Needs root; Error() says what
// failed.
class NetnsPair
{
public:
    enum Side { Sender = 0, Responder = 1 };

    NetnsPair();
    ~NetnsPair();

    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    static const char* Address(Side side) { return side == Sender ? "10.77.0.1" : "10.77.0.2"; }

    // Moves the calling thread into a side's namespace; threads it starts
    // afterwards are there too. Leave() returns it to where it came from.
    bool Enter(Side side);
    void Leave();
    // Runs `work` on a thread inside a side's namespace and waits for it.
    bool RunIn(Side side, const std::function<void()>& work);

    // A D-Bus bus and avahi-daemon for a side, running once this returns
    // true. BusAddress is what a client of that side's daemon uses. With
    // `ipv6` the daemon also speaks mDNS over IPv6 (a default desktop's
    // dual-stack set-up); the veth's link-local address is waited for.
    bool StartAvahi(Side side, bool ipv6 = false);
    // Ends the side's avahi-daemon and starts it again on the same bus.
    bool RestartAvahi(Side side);
    std::string BusAddress(Side side) const;
    // avahi-publish for one service on the responder side, established once
    // this returns true.
    // `host` names another host than the daemon's own (see PublishAddress).
    bool Publish(const std::string& name, const std::string& type, int port, const std::vector<std::string>& txt,
                 const std::string& host = std::string());
    // avahi-publish of an address record for a host name on the responder side.
    bool PublishAddress(const std::string& host, const std::string& address);

private:
    struct Process
    {
        pid_t pid;
        std::string log;
    };

    bool Command(const std::string& command);
    bool SpawnAvahi(Side side);
    bool Spawn(Side side, const std::vector<std::string>& argv, const std::string& log, bool privateRun);
    bool WaitForCommand(const std::string& command, int timeoutMs);
    bool WaitForText(const std::string& path, const std::string& text, int timeoutMs);
    std::string Dir(Side side) const;

    std::string m_error;
    std::string m_names[2];
    std::string m_dir;
    int m_home;
    std::vector<Process> m_processes;
    pid_t m_avahi[2] = {0, 0};
};
