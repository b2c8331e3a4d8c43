#pragma once

#include "common/ConnectionClock.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// The parallel multi-port connect of every receiver connection: one
// non-blocking TCP connect per port (started 30 ms apart), then passes of at
// most 30 ms in which the first attempt, in port-list order, that completed
// and passed the caller's handshake wins. The winner comes back blocking;
// every other socket is closed.
class ConnectRace
{
public:
    enum class Outcome { Connected, BadAddress, SocketError, NoConnection, HandshakeFailed };

    struct Options
    {
        // Time for the whole race after the last connect was started, on
        // `clock` (the steady clock when none is given).
        int timeoutMs = 10000;
        const ConnectionClock* clock = nullptr;
        // Applied to each new socket before its connect.
        std::function<void(int fd)> configure;
        // Run on a connected socket; >= 0 accepts it. May be called again on
        // the same socket in later passes while it returns < 0 and
        // retryFailed is set (a greeting that arrives in pieces).
        std::function<int(int fd)> handshake;
        // Set from another thread to give up; checked between passes.
        const std::atomic<bool>* cancel = nullptr;
        // Keep connected attempts whose handshake failed in the race and poll
        // them again until the time-out, instead of dropping them; a refused
        // attempt then counts as a failed handshake. Either way the race ends
        // once no attempt is left.
        bool retryFailed = false;
        // Stop spacing the connects once cancelled.
        bool hurryWhenCancelled = false;
    };

    struct Result
    {
        Outcome outcome = Outcome::NoConnection;
        int fd = -1;
        size_t portIndex = 0;
        int error = 0; // errno when a socket could not be made
    };

    static Result Run(const char* host, const std::vector<unsigned short>& ports, const Options& options);
    // "p1 p2 ... " as the connection-failure records show the ports.
    static std::string PortList(const std::vector<unsigned short>& ports);
};
