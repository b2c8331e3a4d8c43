#pragma once

// A native fake receiver with its JSON-RPC side on one address, listening
// from construction (`started`). Keep-alives come every 100 ms, so a lost
// sender shows within a test's waits.

#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "engine/EngineTypes.h"

#include <atomic>
#include <map>
#include <string>

struct NativeTestReceiverSetup
{
    // What "Login" accepts; empty logs in without a code.
    std::string loginCode = "1234";
    // The stream cipher a native receiver offers in practice; the video
    // payloads are deciphered as they arrive, so tests see the clear stream.
    unsigned int supportedCiphers = 2;
    // Keeps what the sender streams, for tests that decode it.
    bool keepPayloads = false;
    // With a name, the property query answers as a supported receiver of
    // that name, asking for a login code when askForCode (with letters
    // when alphanumeric); without one, the fake's own answer.
    std::string name;
    bool askForCode = false;
    bool alphanumeric = false;
    std::string ssid;
    // Never: the fake acknowledges no video frame (a receiver that stopped reading).
    fakenative::AckMode ackMode = fakenative::AckMode::Immediate;
    // Methods answered only after so many milliseconds (a slow receiver).
    std::map<std::string, int> answerDelayMs;
    // Floods the sender with events once it logged in.
    bool flood = false;
    // Drops the command connection as soon as the sender's handshake is in.
    bool closeAfterHandshake = false;
};

struct NativeTestReceiver
{
    using Setup = NativeTestReceiverSetup;

    explicit NativeTestReceiver(const std::string& address, const Setup& setup = Setup())
        : fake(options(address, setup)), rpc(fake, rpcOptions(setup))
    {
        if (!setup.name.empty())
            rpc.Handle("GetProperty", [this, setup](const Json::Value&, Json::Value& result, Json::Value&) {
                answerProperty(setup, result);
                ++propertyRequests;
                return true;
            });
        started = fake.Start();
    }

    // The property query's answer of a supported receiver named by the setup.
    static void answerProperty(const Setup& setup, Json::Value& result)
    {
        Json::Value& p = result["CommonProperty"];
        p["EndpointType"] = 100;
        p["ProtocolType"] = 30;
        p["ProtoVer"] = Json::UInt64(0x30001);
        p["ProductID"] = SUPPORTED_PRODUCT_ID;
        p["VendorID"] = 0x20000050;
        p["HostName"] = setup.name;
        if (!setup.ssid.empty())
            p["WiFiSSID"] = setup.ssid;
        p["RequestLoginCode"] = setup.askForCode;
        p["LoginCodeAlph"] = setup.alphanumeric;
    }

    // Keeps what it is sent, for tests that decode the stream.
    static Setup recording()
    {
        Setup s;
        s.keepPayloads = true;
        return s;
    }

    static fakenative::Options options(const std::string& address, const Setup& setup)
    {
        fakenative::Options options;
        options.address = address;
        options.keepAliveMs = 100;
        options.keepPayloads = setup.keepPayloads;
        options.ackMode = setup.ackMode;
        options.closeAfterHandshake = setup.closeAfterHandshake;
        return options;
    }
    static fakenative::RpcOptions rpcOptions(const Setup& setup)
    {
        fakenative::RpcOptions options;
        options.loginCode = setup.loginCode;
        options.supportedCiphers = setup.supportedCiphers;
        options.decipherVideo = true;
        options.answerDelayMs = setup.answerDelayMs;
        options.flood = setup.flood;
        return options;
    }

    fakenative::FakeNativeReceiver fake;
    fakenative::FakeNativeRpc rpc;
    bool started = false;
    std::atomic<int> propertyRequests{0};
};
