// Peer bytes into a unified-protocol engine in one of several states: a
// server right after the channel opened, a connected server with its base
// module, a client waiting for its connect reply, a connected client with
// optional modules. Nothing the peer sends may crash or escape the engine.
//
// Each input runs on one fresh engine over an in-memory channel, with no
// socket, thread or sleep. The state is reached by replaying a recorded
// set-up: the first input of a state runs the whole set-up once between two
// real engines and records what the peer sent at each step; every input then
// makes only the target engine, repeats its own set-up calls and receives the
// recorded peer bytes. The replay is checked once against the recording (the
// target must write the same bytes), so the fuzzed engine is in exactly the
// state the two-engine set-up leaves it in.
#include "fixtures/EnginePair.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace unifiedprotocol;

namespace
{

// Formats every log line as the product would and keeps none of them.
class QuietPlatform : public FakePlatform
{
public:
    void log(PLATFORM_LOGLEVEL, const char* format, ...) override __attribute__((format(printf, 3, 4)))
    {
        va_list args;
        va_start(args, format);
        char buffer[2048];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
    }
};

enum Target { kServerOpened = 0, kServerWithModules = 1, kClientAwaitingReply = 2, kClientWithModules = 3 };

bool targetIsServer(int state)
{
    return state == kServerOpened || state == kServerWithModules;
}

// One end of the set-up; `engine` is null for the end whose bytes are replayed.
struct End
{
    Protocol* engine = nullptr;
    RecordingProtocolListener* events = nullptr;
    RecordingBaseListener* base = nullptr;
    PassiveAuthenticationListener* authentication = nullptr;
    PacketChannel* channel = nullptr;
};

// The request ids the client chose during the set-up, for the server's answers.
struct SetupIds
{
    JsonRpcID negotiate;
    JsonRpcID verify;
};

void answer(Protocol& server, const JsonRpcID& id, const std::string& method, const Json::Value& result)
{
    JsonMessage message;
    message.setMessageType(JSONRPC_RESULT);
    message.setMethod(method);
    message.setRequestId(id);
    message.setResult(result);
    server.sendResponseMessage(message, nullptr, 0);
}

JsonRpcID request(Protocol& client, const std::string& method, const Json::Value& params)
{
    JsonMessage message;
    message.setMessageType(JSONRPC_REQUEST);
    message.setMethod(method);
    message.setParams(params);
    return client.sendRequestMessage(message, nullptr, nullptr, nullptr, 0);
}

// The set-up of each state, as EnginePair's start/authenticate/connect and the
// module set-up do it; `pump` marks where the two ends exchange what they sent.
void setUp(int state, End& server, End& client, SetupIds& ids, const std::function<void()>& pump)
{
    if (state == kClientAwaitingReply && server.events)
        server.events->autoAccept = false;

    // Start: the server end attaches first.
    if (server.engine) {
        server.engine->start(server.channel);
        server.engine->getAuthenticationModule()->setEventListener(server.authentication);
    }
    if (client.engine)
        client.engine->start(client.channel);
    pump();
    if (state == kServerOpened)
        return;

    // The null authentication, driven on the wire.
    if (client.engine) {
        Json::Value params(Json::objectValue);
        params["boxTypes"].append("null");
        ids.negotiate = request(*client.engine, AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD, params);
    }
    pump();
    if (server.engine) {
        Json::Value box(Json::objectValue);
        box["boxType"] = "null";
        answer(*server.engine, ids.negotiate, AuthenticationModule::AUTHENTICATION_NEGOTITAION_METHOD, box);
    }
    pump();
    if (client.engine)
        ids.verify =
            request(*client.engine, AuthenticationModule::AUTHENTICATION_VERIFY_METHOD, Json::Value(Json::objectValue));
    pump();
    if (server.engine)
        answer(*server.engine, ids.verify, AuthenticationModule::AUTHENTICATION_VERIFY_METHOD,
               Json::Value(Json::objectValue));
    pump();

    if (client.engine)
        client.engine->connect(false, nullptr);
    pump();
    if (state == kClientAwaitingReply)
        return;

    // Both ends announce their optional modules; the client sets two up.
    if (client.engine && client.events->baseModule)
        client.events->baseModule->setEventListener(client.base);
    if (server.engine && server.events->baseModule) {
        server.events->baseModule->setEventListener(server.base);
        Capability serverCaps;
        serverCaps.canShowMessages = true;
        serverCaps.canResumeSession = true;
        serverCaps.optionalModules.push_back({MODULE_COMPOSITOR, {ROLE_SERVER}});
        serverCaps.optionalModules.push_back({MODULE_POINTER, {ROLE_SERVER}});
        server.events->baseModule->setCapability(serverCaps);
    }
    if (client.engine && client.events->baseModule) {
        Capability clientCaps;
        clientCaps.canResumeSession = true;
        clientCaps.optionalModules.push_back({MODULE_COMPOSITOR, {ROLE_CLIENT}});
        clientCaps.optionalModules.push_back({MODULE_POINTER, {ROLE_CLIENT}});
        client.events->baseModule->setCapability(clientCaps);
    }
    pump();
    if (client.engine && client.events->baseModule) {
        SetupModulesParam setup;
        setup.optionalModules = {MODULE_COMPOSITOR, MODULE_POINTER};
        client.events->baseModule->setupModules(setup, nullptr);
    }
    pump();
}

// What the peer sent before each exchange of the set-up, and what the target
// wrote during it.
struct Script
{
    std::vector<std::string> peerSegments;
    std::string targetWrote;
    SetupIds ids;
};

std::string bytesOf(const std::vector<char>& bytes, size_t from)
{
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

Script record(int state)
{
    Script script;
    EnginePair pair;
    const bool serverTarget = targetIsServer(state);
    MemoryChannel& peerBytes = serverTarget ? *pair.clientBytes : *pair.serverBytes;
    MemoryChannel& targetBytes = serverTarget ? *pair.serverBytes : *pair.clientBytes;
    End server{&pair.server, &pair.serverEvents, &pair.serverBase, &pair.serverAuthentication, &pair.serverChannel};
    End client{&pair.client, &pair.clientEvents, &pair.clientBase, nullptr, &pair.clientChannel};
    size_t mark = 0;
    setUp(state, server, client, script.ids, [&] {
        pair.pump();
        script.peerSegments.push_back(bytesOf(peerBytes.written, mark));
        mark = peerBytes.written.size();
    });
    script.targetWrote = bytesOf(targetBytes.written, 0);
    return script;
}

// One target engine alone; what it writes lands in a sink nobody reads.
struct Lone
{
    explicit Lone(bool server) : bytes(new MemoryChannel), channel(&platform, bytes), engine(&platform, !server)
    {
        MemoryChannel::pair(*bytes, sink);
        bytes->client = !server;
        sink.client = server;
        ProductConfig config;
        config.vendor = server ? "Receiver" : "Veylis";
        config.productName = server ? "box" : "sender";
        if (!server)
            config.guid = "client-guid";
        config.supportedProtocols = engine.getSupportedVersions();
        engine.configure(config);
        engine.setEventListener(&events);
        platform.afterTimer = [this] { pump(); };
    }

    void pump()
    {
        for (int guard = 0; guard < 100000 && bytes->pumpOnce(); ++guard) { }
        sink.inbox.clear();
    }

    QuietPlatform platform;
    MemoryChannel sink;
    MemoryChannel* bytes; // owned by channel
    DefaultPacketChannel channel;
    RecordingProtocolListener events;
    RecordingBaseListener base;
    PassiveAuthenticationListener authentication;
    Protocol engine;
};

void replay(int state, const Script& script, Lone& lone)
{
    End target{&lone.engine, &lone.events, &lone.base, &lone.authentication, &lone.channel};
    End absent;
    SetupIds ids = script.ids;
    size_t step = 0;
    auto pump = [&] {
        if (step < script.peerSegments.size())
            lone.bytes->inject(script.peerSegments[step]);
        ++step;
        lone.pump();
    };
    if (targetIsServer(state))
        setUp(state, target, absent, ids, pump);
    else
        setUp(state, absent, target, ids, pump);
}

const Script& scriptFor(int state)
{
    static Script scripts[4];
    static bool checked[4] = {false, false, false, false};
    if (!checked[state]) {
        scripts[state] = record(state);
        Lone lone(targetIsServer(state));
        replay(state, scripts[state], lone);
        if (bytesOf(lone.bytes->written, 0) != scripts[state].targetWrote) {
            std::fprintf(stderr, "fuzz_unified_engine: the replayed set-up of state %d differs from the recorded one\n",
                         state);
            std::abort();
        }
        checked[state] = true;
    }
    return scripts[state];
}

} // namespace

// Every input makes and frees an engine: with ASan's default 256 MB
// quarantine nearly every allocation lands on a fresh page. A small one
// still catches a use after free within an input.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const int state = selector & 3;
    const Script& script = scriptFor(state);

    Lone lone(targetIsServer(state));
    replay(state, script, lone);
    MemoryChannel& target = *lone.bytes;

    if (selector & 0x80) {
        // Raw bytes: the framing itself is under test.
        target.inject(input);
    } else {
        // One frame per line, so the fuzzer can work on JSON texts.
        size_t start = 0;
        while (start <= input.size()) {
            size_t end = input.find('\n', start);
            if (end == std::string::npos)
                end = input.size();
            EnginePair::injectFrame(target, input.substr(start, end - start));
            start = end + 1;
        }
    }
    lone.pump();
    if (selector & 0x40)
        lone.platform.advance(30000); // let keep-alive and resume timers run over what arrived
    lone.pump();
    return 0;
}
