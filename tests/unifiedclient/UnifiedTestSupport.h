/*
 * Shared helpers for the unified client tests: a polling wait with a deadline, the loopback
 * address of a numbered test receiver, a whole-file reader, and a fixture that creates a receiver
 * CA and leaf certificate. The fixture points the client's trust at that CA for as long as it
 * lives and hands the leaf's files to fake receiver options.
 */
#pragma once

#include "../support/LoopbackAddress.h"

#include "FakeUnifiedReceiver.h"
#include "fixtures/TestPki.h"
#include "unifiedprotocol/transport/CertificateProvider.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

// Polls a condition until it holds or the time passes.
inline bool waitUntil(const std::function<bool()>& condition, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check after the deadline, so a condition that came true during the final 5 ms sleep
    // still counts.
    return condition();
}

// Receivers for these tests live in 127.0.21.x.
inline std::string unifiedAddress(int host)
{
    return loopbackAddress(21, host, {6542, 6545, 3268, 389, 1234});
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A throwaway receiver CA and certificate; the client trusts that CA while
// the fixture lives.
struct ReceiverPki
{
    ReceiverPki()
    {
        ca = pki.createCa("Test Receiver CA");
        receiver = pki.createLeaf(ca, "receiver");
        unifiedprotocol::CertificateProvider::setTrustedCaFile(ca.certPath);
    }
    // Clears the trusted CA file when the fixture ends, so the setting does not carry into later
    // tests.
    ~ReceiverPki() { unifiedprotocol::CertificateProvider::setTrustedCaFile(""); }

    fakeunified::Options options(const std::string& address) const
    {
        fakeunified::Options o;
        o.address = address;
        o.certPath = receiver.certPath;
        o.keyPath = receiver.keyPath;
        return o;
    }

    TestPki pki;
    TestPki::Identity ca;
    TestPki::Identity receiver;
};
