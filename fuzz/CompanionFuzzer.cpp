// Local-network and local-socket bytes into the companion responder and the
// command-line hand-over, over loopback sockets on the program's own event
// loop. The first byte picks the way in:
//   0  a UDP probe datagram to the responder; a real probe follows it, and
//      its answer shows the datagram was handled;
//   1  a TCP start request to the responder (code "1234"), read to the
//      responder's close; a clock moved on per input ends any lock-out;
//   2  a hand-over connection carrying the rest as a later start's record;
//      what the channel passes on is read as the controller reads it.
// Fails on any sanitizer report or an answer the responder never gives.
#include "common/ManualClock.h"
#include "engine/CCommandLineParser.h"
#include "engine/CompanionResponder.h"
#include "engine/IPCForCommandLine.h"

#include "support/QtApp.h"
#include "support/ScratchPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

struct World
{
    QtApp app;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    CompanionResponder* responder = nullptr;
    IPCForCommandLine* channel = nullptr;
    std::string ipcPath;

    World()
    {
        CompanionResponder::Options options;
        options.bindAddress = QHostAddress::LocalHost;
        options.probePort = 0;
        options.requestPort = 0;
        options.requestTimeoutMs = 500;
        options.clock = clock;
        responder = new CompanionResponder([] { return QStringLiteral("presenter"); }, options);
        responder->setRevevoz(true, QStringLiteral("1234"));
        // Under /tmp, whatever TMPDIR says: a socket path has a short limit.
        const std::string folder = scratchPath("/tmp", "veylis-fuzz-ipc");
        if (mkdir(folder.c_str(), 0700) != 0)
            std::abort();
        ipcPath = folder + "/ReflexonIPC";
        channel = new IPCForCommandLine(QString::fromStdString(ipcPath));
        QObject::connect(channel, &IPCForCommandLine::sgOnRecvDataFromIPC, [](QByteArray data) {
            CCommandLineParser::SParserData record;
            if (CCommandLineParser::SParserData::fromBytes(data, record)) {
                volatile size_t n = std::strlen(record.ip) + std::strlen(record.userName) +
                    std::strlen(record.loginCode) + std::strlen(record.filePath) + std::strlen(record.autoTesting);
                (void)n;
            }
        });
        if (!responder->probePort() || !responder->requestPort() || !channel->startRecvIPCMessage())
            std::abort();
    }
};

bool timedOut(std::chrono::steady_clock::time_point start, int ms)
{
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ms);
}

void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

void probe(World& world, const std::string& bytes)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const sockaddr_in to = loopback(world.responder->probePort());
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const auto start = std::chrono::steady_clock::now();
    auto lastProbe = start - std::chrono::seconds(1);
    bool answered = false;
    while (!answered && !timedOut(start, 10000)) {
        if (std::chrono::steady_clock::now() - lastProbe > std::chrono::milliseconds(100)) {
            sendto(fd, "RFX", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            lastProbe = std::chrono::steady_clock::now();
        }
        pump();
        char answer[1024];
        for (ssize_t n; (n = recv(fd, answer, sizeof answer, 0)) > 0;)
            answered = answered || (n >= 7 && std::memcmp(answer, "RFXBACK", 7) == 0);
    }
    close(fd);
    if (!answered)
        std::abort();
}

// Writes the bytes, closes the sending side and reads until the other end
// closes, running the event loop meanwhile.
void exchange(int fd, const std::string& bytes, int limitMs)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t sent = 0;
    bool closedSend = false;
    const auto start = std::chrono::steady_clock::now();
    while (!timedOut(start, limitMs)) {
        if (sent < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN)
                sent = bytes.size();
        } else if (!closedSend) {
            shutdown(fd, SHUT_WR);
            closedSend = true;
        }
        pump();
        char answer[1024];
        const ssize_t n = recv(fd, answer, sizeof answer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            break;
    }
    close(fd);
}

void request(World& world, const std::string& bytes)
{
    world.clock->Advance(60 * 60 * 1000);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = loopback(world.responder->requestPort());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return;
    }
    exchange(fd, bytes, 10000);
}

void handOver(World& world, const std::string& bytes)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, world.ipcPath.c_str(), sizeof to.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return;
    }
    exchange(fd, bytes, 10000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    if (size < 1 || size > 4096)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        probe(*world, rest);
        break;
    case 1:
        request(*world, rest);
        break;
    case 2:
        handOver(*world, rest);
        break;
    }
    // Deferred deletions of closed connections.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
