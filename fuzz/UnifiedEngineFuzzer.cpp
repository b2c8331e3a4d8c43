// Peer bytes into a unified-protocol engine in one of several states: a
// server right after the channel opened, a connected server with its base
// module, a client waiting for its connect reply, a connected client with
// optional modules. Nothing the peer sends may crash or escape the engine.
#include "fixtures/EnginePair.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace unifiedprotocol;

namespace {

void connectWithModules(EnginePair& pair)
{
    pair.connect();
    pair.clientEvents.baseModule->setEventListener(&pair.clientBase);
    pair.serverEvents.baseModule->setEventListener(&pair.serverBase);
    Capability serverCaps;
    serverCaps.canShowMessages = true;
    serverCaps.canResumeSession = true;
    serverCaps.optionalModules.push_back({MODULE_COMPOSITOR, {ROLE_SERVER}});
    serverCaps.optionalModules.push_back({MODULE_POINTER, {ROLE_SERVER}});
    pair.serverEvents.baseModule->setCapability(serverCaps);
    Capability clientCaps;
    clientCaps.canResumeSession = true;
    clientCaps.optionalModules.push_back({MODULE_COMPOSITOR, {ROLE_CLIENT}});
    clientCaps.optionalModules.push_back({MODULE_POINTER, {ROLE_CLIENT}});
    pair.clientEvents.baseModule->setCapability(clientCaps);
    pair.pump();
    SetupModulesParam setup;
    setup.optionalModules = {MODULE_COMPOSITOR, MODULE_POINTER};
    pair.clientEvents.baseModule->setupModules(setup, nullptr);
    pair.pump();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    EnginePair pair;
    MemoryChannel* target = pair.serverBytes;
    switch (selector & 3) {
    case 0:
        pair.start();
        break;
    case 1:
        connectWithModules(pair);
        break;
    case 2:
        pair.serverEvents.autoAccept = false;
        pair.start();
        pair.authenticate();
        pair.client.connect(false, nullptr);
        pair.pump();
        target = pair.clientBytes;
        break;
    default:
        connectWithModules(pair);
        target = pair.clientBytes;
        break;
    }

    if (selector & 0x80) {
        // Raw bytes: the framing itself is under test.
        target->inject(input);
    } else {
        // One frame per line, so the fuzzer can work on JSON texts.
        size_t start = 0;
        while (start <= input.size()) {
            size_t end = input.find('\n', start);
            if (end == std::string::npos)
                end = input.size();
            EnginePair::injectFrame(*target, input.substr(start, end - start));
            start = end + 1;
        }
    }
    pair.pump();
    if (selector & 0x40)
        pair.platform.advance(30000); // let keep-alive and resume timers run over what arrived
    pair.pump();
    return 0;
}
