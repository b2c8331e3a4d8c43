// Feeds receiver bytes to the legacy framing engine (through the command
// client, the image-block sender and the audio sender) and to the receiver
// announcement reader. The first byte picks the target. The engines read the
// bytes from memory on this thread (ProtocolBase::ReadFromMemory): no socket
// and no thread per input.
#include "legacy/AudioProto.h"
#include "legacy/CmdClient.h"
#include "legacy/IBSender.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 4;
    ++data;
    --size;
    switch (mode) {
    case 0: {
        CmdClient::DevAnnounceType record;
        in_addr source;
        source.s_addr = 0x0100007f;
        for (bool magic : {true, false}) {
            if (CmdClient::TakeInAnnounce(reinterpret_cast<const char*>(data), size, magic, source, record)) {
                volatile size_t n = record.Ssid().size() + record.Name().size() + record.CustomName().size();
                (void)n;
            }
        }
        break;
    }
    case 1: {
        CmdClient client;
        client.ReadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
        break;
    }
    case 2: {
        IBSender sender;
        sender.ReadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
        break;
    }
    case 3: {
        AudioProto audio;
        audio.SetCmdPrefix("AudioPro", 8);
        audio.ReadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
        break;
    }
    }
    return 0;
}
