// Feeds receiver bytes to the legacy framing engine (through the command
// client, the image-block sender and the audio sender on a socket pair) and
// to the receiver announcement reader. The first byte picks the target.
#include "legacy/AudioProto.h"
#include "legacy/CmdClient.h"
#include "legacy/IBSender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace {

void feed(ProtocolBase& engine, const uint8_t* data, size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fds[1], data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    engine.SetSecondLength(1);
    if (engine.InitSocket(fds[0], false) == 0) {
        // The peer's end of stream closes the connection by itself.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (engine.IsConnected() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (engine.IsConnected())
            __builtin_trap(); // the engine hangs on these bytes
    }
    engine.CloseConnect();
    ::close(fds[1]);
}

} // namespace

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
        feed(client, data, size);
        break;
    }
    case 2: {
        IBSender sender;
        feed(sender, data, size);
        break;
    }
    case 3: {
        AudioProto audio;
        audio.SetCmdPrefix("AudioPro", 8);
        feed(audio, data, size);
        break;
    }
    }
    return 0;
}
