// Glass to glass: a painter draws the wall-clock time as a bar of 32 blocks at
// the top of the screen, at a rate that drifts against the senders' 30 fps
// grab (29.3 by default), over a still grey screen ("slide") or a screen that
// scrolls whole under the bar ("moving"). The "row" scene is a presenter's
// small change: a 32-row time code across the screen, away from the top and
// from macroblock rows, is all that changes. The "clock" scene is a slide
// with a clock and a progress bar: a 40-cell time code across the top and a
// 240x120 box at 80 % of the height change with every picture, each drawn
// by its own XShmPutImage. A sender mirrors the screen as
// H.264 to a reader that decodes every picture (ffmpeg, one thread, no
// buffering) and reads the bar back (each picture written out whole as soon
// as it is decoded). Latency = reader's clock - bar's time. Both senders'
// pictures reach the reader one per packet, so neither waits in the reader's
// parser for the next picture: the engine's each with an access unit
// delimiter behind it, ffmpeg's in NUT packets. Senders: the engine (one
// DesktopClient per receiver in a child process, to fake native receivers,
// sharing one capture and encoder as the program's clients do)
// and `ffmpeg -f x11grab` -> libx264 ultrafast/zerolatency -> TCP (one encode,
// sent to every receiver through its tee muxer). Latency is read at the first
// receiver; the others only count. Sender CPU is read from /proc for the
// sender's process alone. Other work on the machine changes the figures: each
// result line carries the load average at its start.
#include "FakeNativeReceiver.h"
#include "FakeNativeRpc.h"
#include "engine/DesktopClient.h"
#include "engine/ScreenShareHub.h"

#include <QCoreApplication>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

// After the toolkit: X11 defines names it uses.
#include "ScreenPainter.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
using benchsupport::loadAverage;

constexpr int kBits = 32;
// Where the time code is painted, in screen rows: a 64-row bar at the top
// by default; the "row" scene paints a 32-row one lower down, as a
// presenter's clock or a line being typed on a slide. The time is in the
// first kBits cells; the "clock" scene's further cells count pictures.
struct BarPlace
{
    int top = 0;
    int height = 64;
    int screenHeight = 1;
    int cells = kBits;
};
BarPlace g_bar;
constexpr int kWarmupMs = 2000;
// Whether the receivers offer the stream cipher, as native receivers do in
// practice: the sender then enciphers every frame once per receiver.
bool g_cipher = false;

// What the fake receivers answer; enciphered pictures are deciphered as
// they arrive, before the reader or a counter sees them.
fakenative::RpcOptions receiverRpcOptions()
{
    fakenative::RpcOptions options;
    options.supportedCiphers = g_cipher ? 2 : 1;
    options.decipherVideo = g_cipher;
    return options;
}

uint32_t nowMs32()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

double cpuSeconds(pid_t pid, pid_t thread = 0)
{
    std::ifstream f("/proc/" + std::to_string(pid) + (thread ? "/task/" + std::to_string(thread) : "") + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long rssKb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// CPU seconds and voluntary context switches (wake-ups) of each thread of a process.
struct ThreadUse
{
    std::string name;
    double cpu = 0;
    long long wakeups = 0;
};

std::map<std::string, ThreadUse> threadUse(pid_t pid)
{
    std::map<std::string, ThreadUse> out;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return out;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string tid = entry->d_name;
        ThreadUse use;
        std::ifstream status(base + "/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                use.name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                use.wakeups = std::stoll(line.substr(24));
        }
        // Run time in nanoseconds where the kernel keeps it, else clock ticks.
        std::ifstream schedstat(base + "/" + tid + "/schedstat");
        unsigned long long runNs = 0;
        use.cpu = schedstat >> runNs ? double(runNs) * 1e-9 : cpuSeconds(pid, std::stoi(tid));
        out[tid] = use;
    }
    closedir(dir);
    return out;
}

class Painter : public benchsupport::ScreenPainter
{
public:
    Painter() : ScreenPainter(0x808080) { }
    ~Painter() override
    {
        stop();
        if (m_display && m_texture)
            XFreePixmap(m_display, m_texture);
        for (Shared* image : {&m_row, &m_box})
            if (image->image) {
                XShmDetach(m_display, &image->segment);
                XDestroyImage(image->image);
                shmdt(image->segment.shmaddr);
            }
    }
    // One bar with the time now, outside the painting thread.
    void paintNow() { paint(nowMs32()); }

    // Everything below the bar scrolls by a step with every bar painted.
    void setMoving()
    {
        const int w = 2 * m_width, h = m_height;
        m_texture = XCreatePixmap(m_display, m_window, unsigned(w), unsigned(h),
                                  unsigned(DefaultDepth(m_display, DefaultScreen(m_display))));
        XImage* image =
            XCreateImage(m_display, DefaultVisual(m_display, DefaultScreen(m_display)),
                         unsigned(DefaultDepth(m_display, DefaultScreen(m_display))), ZPixmap, 0,
                         static_cast<char*>(std::malloc(size_t(w) * h * 4)), unsigned(w), unsigned(h), 32, 0);
        // Soft gradients with a checker of 16-pixel squares: content with
        // edges and texture, the same for both senders.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned checker = ((x / 16 + y / 16) & 1) ? 48 : 0;
                const unsigned r = (x * 255 / w + checker) & 0xff, g = (y * 255 / h) & 0xff,
                               b = ((x + y) / 8 + checker) & 0xff;
                XPutPixel(image, x, y, (r << 16) | (g << 8) | b);
            }
        XPutImage(m_display, m_texture, m_gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XDestroyImage(image);
        XSync(m_display, False);
    }

    // The time code and a progress box each go to the screen from a
    // shared-memory image of their own, as a program draws two regions.
    bool setClock()
    {
        const int boxWidth = 240, boxHeight = 120;
        if (!XShmQueryExtension(m_display) || !makeShared(m_row, m_width, g_bar.height) ||
            !makeShared(m_box, boxWidth, boxHeight))
            return false;
        m_boxX = (m_width - boxWidth) / 2;
        m_boxY = m_height * 8 / 10;
        return true;
    }

private:
    struct Shared
    {
        XImage* image = nullptr;
        XShmSegmentInfo segment{};
    };

    bool makeShared(Shared& shared, int width, int height)
    {
        const int screen = DefaultScreen(m_display);
        shared.image =
            XShmCreateImage(m_display, DefaultVisual(m_display, screen), unsigned(DefaultDepth(m_display, screen)),
                            ZPixmap, nullptr, &shared.segment, unsigned(width), unsigned(height));
        if (!shared.image)
            return false;
        shared.segment.shmid =
            shmget(IPC_PRIVATE, size_t(shared.image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
        if (shared.segment.shmid < 0)
            return false;
        shared.segment.shmaddr = shared.image->data = static_cast<char*>(shmat(shared.segment.shmid, nullptr, 0));
        shared.segment.readOnly = False;
        const bool attached = XShmAttach(m_display, &shared.segment);
        XSync(m_display, False);
        shmctl(shared.segment.shmid, IPC_RMID, nullptr);
        return attached;
    }

    void paintClock(uint32_t t)
    {
        ++m_pictures;
        XImage* row = m_row.image;
        const int cell = m_width / g_bar.cells;
        for (int x = 0; x < m_width; ++x) {
            const int i = x / cell;
            const bool on = i < kBits ? (t >> (kBits - 1 - i)) & 1 : (m_pictures >> (g_bar.cells - 1 - i)) & 1;
            for (int y = 0; y < g_bar.height; ++y)
                XPutPixel(row, x, y, on ? 0xFFFFFF : 0x000000);
        }
        XShmPutImage(m_display, m_window, m_gc, row, 0, 0, 0, g_bar.top, unsigned(m_width), unsigned(g_bar.height),
                     False);
        XSync(m_display, False);
        // A bar that fills across the box and starts again.
        XImage* box = m_box.image;
        const int filled = int(m_pictures % unsigned(box->width));
        for (int y = 0; y < box->height; ++y)
            for (int x = 0; x < box->width; ++x) {
                const bool edge = y < 4 || y >= box->height - 4 || x < 4 || x >= box->width - 4;
                XPutPixel(box, x, y, edge ? 0x202020 : x < filled ? 0x2060C0 : 0xE0E0E0);
            }
        XShmPutImage(m_display, m_window, m_gc, box, 0, 0, m_boxX, m_boxY, unsigned(box->width), unsigned(box->height),
                     False);
        XSync(m_display, False);
    }

    void paint() override { paint(nowMs32()); }
    void paint(uint32_t t)
    {
        if (m_row.image) {
            paintClock(t);
            return;
        }
        if (m_texture) {
            m_offset = (m_offset + 8) % m_width;
            XCopyArea(m_display, m_texture, m_window, m_gc, m_offset, 0, unsigned(m_width),
                      unsigned(m_height - g_bar.height), 0, g_bar.height);
        }
        const int block = m_width / kBits;
        for (int i = 0; i < kBits; ++i) {
            XSetForeground(m_display, m_gc, (t >> (kBits - 1 - i)) & 1 ? 0xFFFFFF : 0x000000);
            XFillRectangle(m_display, m_window, m_gc, i * block, g_bar.top, unsigned(block), g_bar.height);
        }
        XSync(m_display, False);
    }

    Pixmap m_texture = 0;
    int m_offset = 0;
    Shared m_row, m_box;
    int m_boxX = 0, m_boxY = 0;
    unsigned m_pictures = 0;
};

// Decodes an H.264 byte stream with an ffmpeg child and reads the bar of every picture.
class Reader
{
public:
    // format: "h264" (Annex B; each picture followed by a delimiter) or "nut".
    Reader(int width, int height, const std::string& format = "h264") : m_width(width), m_height(height)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {"ffmpeg",    "-loglevel",  "error",  "-threads",         "1", "-flags",
                                         "low_delay", "-probesize", "32",     "-analyzeduration", "0", "-f",
                                         format,      "-i",         "pipe:0", "-threads",         "1", "-f",
                                         "rawvideo",  "-pix_fmt",   "gray",   "-flush_packets",   "1", "pipe:1"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnp(&m_pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        m_thread = std::thread([this] { readLoop(); });
    }
    ~Reader() { finish(); }
    void feed(const char* data, size_t size)
    {
        if (const char* dump = getenv("GLASS_DUMP")) {
            std::ofstream out(dump, std::ios::app | std::ios::binary);
            out.write(data, std::streamsize(size));
        }
        while (size > 0 && m_in >= 0) {
            const ssize_t n = write(m_in, data, size);
            if (n <= 0)
                return;
            data += n;
            size -= size_t(n);
        }
    }
    void finish()
    {
        if (m_in >= 0) {
            close(m_in);
            m_in = -1;
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
        if (m_out >= 0) {
            close(m_out);
            m_out = -1;
        }
    }
    // Latencies of pictures decoded after the warm-up began ending.
    std::vector<double> latencies(uint32_t after)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<double> out;
        for (auto& s : m_samples)
            if (int32_t(s.first - after) >= 0)
                out.push_back(s.second);
        return out;
    }
    size_t pictures()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pictures;
    }

private:
    void readLoop()
    {
        std::vector<unsigned char> picture(size_t(m_width) * m_height);
        for (;;) {
            size_t got = 0;
            while (got < picture.size()) {
                const ssize_t n = read(m_out, picture.data() + got, picture.size() - got);
                if (n <= 0)
                    return;
                got += size_t(n);
            }
            const uint32_t arrival = nowMs32();
            const int block = m_width / g_bar.cells;
            uint32_t t = 0;
            for (int i = 0; i < kBits; ++i) {
                long sum = 0, count = 0;
                const int top = g_bar.top * m_height / g_bar.screenHeight,
                          bar = g_bar.height * m_height / g_bar.screenHeight;
                for (int y = top + bar / 4; y < top + 3 * bar / 4; ++y)
                    for (int x = i * block + block / 4; x < i * block + 3 * block / 4; ++x, ++count)
                        sum += picture[size_t(y) * m_width + x];
                t = (t << 1) | (sum > 128 * count ? 1u : 0u);
            }
            const uint32_t latency = arrival - t;
            if (getenv("GLASS_DEBUG") && m_pictures < 5)
                std::fprintf(stderr, "picture %zu: bar %u, now %u\n", m_pictures, t, arrival);
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_pictures;
            if (latency < 10000)
                m_samples.emplace_back(arrival, double(latency));
        }
    }

    int m_width, m_height;
    pid_t m_pid = 0;
    int m_in = -1, m_out = -1;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::pair<uint32_t, double>> m_samples;
    size_t m_pictures = 0;
};

struct Result
{
    double median = 0, p90 = 0, cpuPerFrameMs = 0;
    double cpuShare = 0; // of one core, over the measured time
    size_t frames = 0;
};

Result summarise(std::vector<double> latencies, double cpu)
{
    Result r;
    r.frames = latencies.size();
    if (latencies.empty())
        return r;
    std::sort(latencies.begin(), latencies.end());
    r.median = latencies[latencies.size() / 2];
    r.p90 = latencies[latencies.size() * 9 / 10];
    r.cpuPerFrameMs = cpu * 1000.0 / double(latencies.size());
    return r;
}

// The receivers' addresses: the given one, then the next ones up.
std::vector<std::string> addressesFrom(const std::string& first, int count)
{
    std::vector<std::string> out;
    in_addr a{};
    inet_pton(AF_INET, first.c_str(), &a);
    for (int i = 0; i < count; ++i) {
        in_addr next{htonl(ntohl(a.s_addr) + uint32_t(i))};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &next, text, sizeof text);
        out.push_back(text);
    }
    return out;
}

// The engine's sender: a child process that logs in to every receiver,
// mirrors until told to stop, and writes the frames it sent and dropped.
int engineChild(int control, int result, const std::vector<std::string>& addresses)
{
    int argc = 1;
    char name[] = "bench_glass_sender";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    char c = 0;
    if (read(control, &c, 1) != 1)
        return 1;
    // The hub outlives the clients, as in the program's client container.
    ScreenShareHub share;
    std::vector<std::unique_ptr<DesktopClient>> clients;
    for (const std::string& address : addresses) {
        clients.push_back(std::make_unique<DesktopClient>(nullptr, false));
        DesktopClient& client = *clients.back();
        client.setAudioProjecton(false);
        client.setScreenShare(&share);
        client.loginByIP(QString::fromStdString(address), QStringLiteral("1234"));
        if (!client.currentDevice())
            return 2;
        client.startMirroring(client.currentDevice());
    }
    if (read(control, &c, 1) != 1)
        return 3;
    uint64_t sentFrames = 0, dropped = 0;
    for (auto& client : clients) {
        client->stopMirroring(client->currentDevice());
        sentFrames += client->framesSent();
        dropped += client->framesDropped();
    }
    const std::string sent = std::to_string(sentFrames) + " " + std::to_string(dropped);
    if (write(result, sent.data(), sent.size()) < 0)
        return 4;
    close(result);
    for (auto& client : clients)
        client->logout(client->currentDevice());
    return 0;
}

struct Child
{
    pid_t pid = 0;
    int control = -1, result = -1;
};

Child forkEngine(const std::vector<std::string>& addresses)
{
    int control[2], result[2];
    Child child;
    if (pipe(control) != 0 || pipe(result) != 0)
        return child;
    child.pid = fork();
    if (child.pid == 0) {
        close(control[1]);
        close(result[0]);
        _exit(engineChild(control[0], result[1], addresses));
    }
    close(control[0]);
    close(result[1]);
    child.control = control[1];
    child.result = result[0];
    return child;
}

std::string stopChild(Child& child)
{
    const char c = 's';
    std::string text;
    if (write(child.control, &c, 1) == 1) {
        char buffer[64];
        ssize_t n;
        while ((n = read(child.result, buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(n));
    }
    waitpid(child.pid, nullptr, 0);
    close(child.control);
    close(child.result);
    return text;
}

fakenative::Options receiverOptions(const std::string& address)
{
    fakenative::Options options;
    options.address = address;
    options.keepAliveMs = 1000;
    options.keepPayloads = false;
    options.hashPayloads = false;
    return options;
}

// Hands every received picture to the reader on the receiver's own thread,
// so the receiving side adds no polling delay of its own.
// With `delimit`, an access unit delimiter follows each picture: the
// decoder's parser otherwise holds a picture until the next one begins, and
// a single change on a still screen would never show.
fakenative::Options feedingOptions(const std::string& address, Reader& reader, std::atomic<size_t>& fed,
                                   bool delimit = false)
{
    fakenative::Options options = receiverOptions(address);
    options.videoSink = [&reader, &fed, delimit](const char* data, size_t size) {
        if (getenv("GLASS_DEBUG"))
            std::fprintf(stderr, "picture of %zu bytes received at %u\n", size, nowMs32());
        reader.feed(data, size);
        if (delimit) {
            static const char kDelimiter[] = {0, 0, 0, 1, 9, char(0xf0)};
            reader.feed(kDelimiter, sizeof kDelimiter);
        }
        ++fed;
    };
    return options;
}

// The receiver answers the sender's start with the size it wants, so the
// sender scales the screen to it.
void answerSize(fakenative::FakeNativeRpc& rpc, int width, int height)
{
    rpc.Handle("StartSend", [width, height](const Json::Value& params, Json::Value& result, Json::Value&) {
        result["ScreenParam"] = params["ScreenParam"];
        result["ScreenParam"]["VideoParam"]["usWidth"] = width;
        result["ScreenParam"]["VideoParam"]["usHeight"] = height;
        return true;
    });
}

Result runEngine(const std::string& address, int receivers, int width, int height, int seconds)
{
    const std::vector<std::string> addresses = addressesFrom(address, receivers);
    Child child = forkEngine(addresses);
    Reader reader(width, height);
    std::atomic<size_t> fed{0};
    std::vector<std::unique_ptr<fakenative::FakeNativeReceiver>> fakes;
    std::vector<std::unique_ptr<fakenative::FakeNativeRpc>> rpcs;
    std::vector<std::atomic<size_t>> counted(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        fakenative::Options options = receiverOptions(addresses[i]);
        if (i == 0) {
            options = feedingOptions(addresses[i], reader, fed, true);
        } else {
            std::atomic<size_t>& count = counted[i];
            options.videoSink = [&count](const char*, size_t) { ++count; };
        }
        fakes.push_back(std::make_unique<fakenative::FakeNativeReceiver>(options));
        rpcs.push_back(std::make_unique<fakenative::FakeNativeRpc>(*fakes.back(), receiverRpcOptions()));
        answerSize(*rpcs.back(), width, height);
        if (!fakes.back()->Start()) {
            std::fprintf(stderr, "the receiver could not bind %s\n", addresses[i].c_str());
            return {};
        }
    }
    const char go = 'g';
    if (write(child.control, &go, 1) != 1)
        return {};
    const auto start = std::chrono::steady_clock::now();
    const uint32_t measureFrom = nowMs32() + kWarmupMs;
    double cpuStart = -1;
    std::map<std::string, ThreadUse> threadsBefore;
    auto measureStart = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        if (cpuStart < 0 && int32_t(nowMs32() - measureFrom) >= 0) {
            cpuStart = cpuSeconds(child.pid);
            threadsBefore = threadUse(child.pid);
            measureStart = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double cpu = cpuSeconds(child.pid) - std::max(0.0, cpuStart);
    const auto threadsAfter = threadUse(child.pid);
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - measureStart).count();
    const std::string sent = stopChild(child);
    for (auto& fake : fakes)
        fake->Stop();
    reader.finish();
    std::printf("  engine: frames received %zu", fed.load());
    for (size_t i = 1; i < counted.size(); ++i)
        std::printf(" / %zu", counted[i].load());
    std::printf(", sender reports sent/dropped-at-capture %s\n", sent.c_str());
    Result r = summarise(reader.latencies(measureFrom), cpu);
    r.cpuShare = span > 0 ? cpu / span : 0;
    // Where the engine's time went, by thread name (x264's workers carry the
    // name of the thread that made them), per delivered frame.
    std::map<std::string, std::pair<double, long long>> byName;
    for (const auto& [tid, after] : threadsAfter) {
        const auto before = threadsBefore.find(tid);
        auto& sum = byName[after.name];
        sum.first += after.cpu - (before == threadsBefore.end() ? 0 : before->second.cpu);
        sum.second += after.wakeups - (before == threadsBefore.end() ? 0 : before->second.wakeups);
    }
    if (r.frames) {
        std::printf("  engine threads, per frame:");
        for (const auto& [name, sum] : byName)
            if (sum.first > 0)
                std::printf(" %s %.2f ms %.1f wake-ups;", name.c_str(), sum.first * 1000.0 / double(r.frames),
                            double(sum.second) / double(r.frames));
        std::printf("\n");
    }
    return r;
}

// The screen is grabbed at screenWidth x screenHeight and sent at width x
// height, encoded once and sent to every receiver.
Result runFfmpeg(int screenWidth, int screenHeight, int width, int height, int receivers, int seconds)
{
    std::vector<int> listeners;
    std::vector<std::string> targets;
    for (int i = 0; i < receivers; ++i) {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t length = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return {};
        listeners.push_back(listener);
        targets.push_back("tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    }
    const char* display = getenv("DISPLAY");
    std::vector<std::string> args = {"ffmpeg",
                                     "-loglevel",
                                     "error",
                                     "-f",
                                     "x11grab",
                                     "-framerate",
                                     "30",
                                     "-video_size",
                                     std::to_string(screenWidth) + "x" + std::to_string(screenHeight),
                                     "-i",
                                     display ? display : ":0"};
    if (width != screenWidth || height != screenHeight) {
        // Bilinear, as the engine scales.
        args.push_back("-vf");
        args.push_back("scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bilinear");
    }
    for (const char* a : {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-flush_packets", "1"})
        args.push_back(a);
    // NUT packets carry one picture each: the reader decodes it as it arrives.
    if (receivers == 1) {
        for (const char* a : {"-f", "nut"})
            args.push_back(a);
        args.push_back(targets[0]);
    } else {
        std::string tee;
        for (const std::string& target : targets)
            tee += (tee.empty() ? "" : "|") + std::string("[f=nut]") + target;
        for (const char* a : {"-map", "0:v", "-f", "tee"})
            args.push_back(a);
        args.push_back(tee);
    }
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    std::vector<int> connections;
    for (int listener : listeners) {
        timeval timeout{10, 0};
        setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int conn = accept(listener, nullptr, nullptr);
        close(listener);
        if (conn < 0)
            break;
        timeval slice{0, 100000};
        setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
        connections.push_back(conn);
    }
    if (connections.size() != listeners.size()) {
        for (int conn : connections)
            close(conn);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return {};
    }
    Reader reader(width, height, "nut");
    const auto start = std::chrono::steady_clock::now();
    const uint32_t measureFrom = nowMs32() + kWarmupMs;
    double cpuStart = -1;
    auto measureStart = start;
    std::atomic<bool> draining{true};
    std::vector<std::thread> drains;
    for (size_t i = 1; i < connections.size(); ++i)
        drains.emplace_back([conn = connections[i], &draining] {
            std::vector<char> sink(1 << 16);
            while (draining && recv(conn, sink.data(), sink.size(), 0) != 0) { }
        });
    std::vector<char> buffer(1 << 16);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        const ssize_t n = recv(connections[0], buffer.data(), buffer.size(), 0);
        if (n > 0)
            reader.feed(buffer.data(), size_t(n));
        else if (n == 0)
            break;
        if (cpuStart < 0 && int32_t(nowMs32() - measureFrom) >= 0) {
            cpuStart = cpuSeconds(pid);
            measureStart = std::chrono::steady_clock::now();
        }
    }
    const double cpu = cpuSeconds(pid) - std::max(0.0, cpuStart);
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - measureStart).count();
    // The connections go first: ffmpeg flushes what it holds on SIGINT and
    // would wait for a reader forever.
    draining = false;
    for (int conn : connections)
        shutdown(conn, SHUT_RDWR);
    kill(pid, SIGINT);
    for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (auto& t : drains)
        t.join();
    for (int conn : connections)
        close(conn);
    reader.finish();
    Result r = summarise(reader.latencies(measureFrom), cpu);
    r.cpuShare = span > 0 ? cpu / span : 0;
    return r;
}

// A still screen: after a second of painted bars nothing changes for `seconds`; the
// sender's CPU over that time, the frames it sent, then the latency of the
// first change after the pause (and of a few more, a second apart).
void runStill(const std::string& address, Painter& painter, int seconds)
{
    Child child = forkEngine({address});
    Reader reader(painter.width(), painter.height());
    std::atomic<size_t> fed{0};
    fakenative::FakeNativeReceiver fake(feedingOptions(address, reader, fed, true));
    fakenative::FakeNativeRpc rpc(fake, receiverRpcOptions());
    if (!fake.Start()) {
        std::fprintf(stderr, "the receiver could not bind %s\n", address.c_str());
        return;
    }
    const char go = 'g';
    if (write(child.control, &go, 1) != 1)
        return;
    auto feedFor = [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); };
    // A second of changes first, as a presenter's screen has before it
    // rests: the encoder's first predicted pictures build its cost tables,
    // work the first change after the pause must not be charged with.
    for (int i = 0; i < 30; ++i) {
        painter.paintNow();
        feedFor(std::chrono::milliseconds(33));
    }
    feedFor(std::chrono::milliseconds(3000));
    const size_t framesBefore = fed;
    const auto threadsBefore = threadUse(child.pid);
    const double cpuStart = cpuSeconds(child.pid);
    const auto start = std::chrono::steady_clock::now();
    feedFor(std::chrono::seconds(seconds));
    const double cpu = cpuSeconds(child.pid) - cpuStart;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t stillFrames = fed - framesBefore;
    const auto threadsAfter = threadUse(child.pid);
    std::vector<double> changes, arrivals;
    for (int i = 0; i < 6; ++i) {
        const size_t pictures = reader.pictures();
        const size_t received = fed;
        const uint32_t painted = nowMs32();
        painter.paintNow();
        if (getenv("GLASS_DEBUG"))
            std::fprintf(stderr, "change painted at %u, sent at %u\n", painted, nowMs32());
        // When the changed picture reaches the receiver, before any decoding.
        const auto sendDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (fed == received && std::chrono::steady_clock::now() < sendDeadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        arrivals.push_back(fed == received ? -1 : double(nowMs32() - painted));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (reader.pictures() == pictures && std::chrono::steady_clock::now() < deadline)
            feedFor(std::chrono::milliseconds(2));
        const auto latencies = reader.latencies(painted);
        changes.push_back(latencies.empty() ? -1 : latencies.front());
        feedFor(std::chrono::milliseconds(1000));
    }
    const std::string sent = stopChild(child);
    fake.Stop();
    reader.finish();
    std::printf("still: %.1f s, sender CPU %.2f%% of a core, %zu frames sent while still\n", elapsed,
                100.0 * cpu / elapsed, stillFrames);
    // Which threads woke while nothing changed, busiest first.
    std::vector<std::pair<double, std::string>> lines;
    for (const auto& [tid, after] : threadsAfter) {
        const auto before = threadsBefore.find(tid);
        const double cpuUsed = after.cpu - (before == threadsBefore.end() ? 0 : before->second.cpu);
        const long long woke = after.wakeups - (before == threadsBefore.end() ? 0 : before->second.wakeups);
        if (cpuUsed <= 0 && woke <= 0)
            continue;
        char line[160];
        std::snprintf(line, sizeof line, "still:   thread %-16s %6.3f%% of a core, %7.1f wake-ups a second",
                      after.name.c_str(), 100.0 * cpuUsed / elapsed, double(woke) / elapsed);
        lines.emplace_back(cpuUsed + woke * 1e-9, line);
    }
    std::sort(lines.rbegin(), lines.rend());
    for (const auto& l : lines)
        std::printf("%s\n", l.second.c_str());
    std::printf("still: first change after the pause %.1f ms; then", changes.front());
    for (size_t i = 1; i < changes.size(); ++i)
        std::printf(" %.1f", changes[i]);
    std::printf(" ms (sender sent/dropped-at-capture %s)\n", sent.c_str());
    std::printf("still: the changed picture reached the receiver after");
    for (double a : arrivals)
        std::printf(" %.1f", a);
    std::printf(" ms\n");
}

// The engine's resident memory over a long run, sampled every 10 s, with
// every receiver taking the whole screen.
void runMemory(const std::string& address, int receivers, int seconds)
{
    const std::vector<std::string> addresses = addressesFrom(address, receivers);
    Child child = forkEngine(addresses);
    std::vector<std::unique_ptr<fakenative::FakeNativeReceiver>> fakes;
    std::vector<std::unique_ptr<fakenative::FakeNativeRpc>> rpcs;
    for (const std::string& a : addresses) {
        fakes.push_back(std::make_unique<fakenative::FakeNativeReceiver>(receiverOptions(a)));
        rpcs.push_back(std::make_unique<fakenative::FakeNativeRpc>(*fakes.back(), receiverRpcOptions()));
        if (!fakes.back()->Start()) {
            std::fprintf(stderr, "the receiver could not bind %s\n", a.c_str());
            return;
        }
    }
    const char go = 'g';
    if (write(child.control, &go, 1) != 1)
        return;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long startRss = rssKb(child.pid);
    long peak = startRss;
    std::printf("memory: resident at 5 s: %ld kB\n", startRss);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long rss = rssKb(child.pid);
        peak = std::max(peak, rss);
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        std::printf("memory: resident at %lld s: %ld kB, frames received %zu\n", (long long)s.count(), rss,
                    fakes[0]->VideoFrames(0).size());
        std::fflush(stdout);
    }
    const long endRss = rssKb(child.pid);
    const std::string sent = stopChild(child);
    // Every frame the sender reports as sent must have arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t received = 0;
    for (auto& fake : fakes)
        received += fake->VideoFrames(0).size();
    std::printf("memory: start %ld kB, end %ld kB, peak %ld kB; sender sent/dropped-at-capture %s; received %zu\n",
                startRss, endRss, peak, sent.c_str(), received);
}
} // namespace

int main(int argc, char** argv)
{
    std::string mode = "both";
    int seconds = 20;
    std::string address = "127.0.18.1";
    int outWidth = 0, outHeight = 0;
    double paintFps = 29.3;
    std::string scene = "slide";
    int receivers = 1;
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::printf("bench_glass [--mode engine|ffmpeg|both|memory|still] [--seconds N] [--address 127.0.18.1]\n"
                    "            [--out WxH] [--scene slide|row|clock|moving] [--paint-fps 29.3] [--receivers N]\n"
                    "            [--cipher on|off]\n"
                    "--out: the receiver asks for this size (the screen is scaled to it; ffmpeg scales bilinear).\n"
                    "--scene moving: the whole screen scrolls under the time bar with every painted bar.\n"
                    "--scene row: only a 32-row time code below the middle changes (a presenter's small change).\n"
                    "--scene clock: a 40-cell time code across the top and a 240x120 progress box at 80 %% of\n"
                    "               the height change, each drawn by its own XShmPutImage (two regions).\n"
                    "--receivers: the engine mirrors to N receivers (addresses counting up from --address);\n"
                    "             ffmpeg encodes once and sends to N. Latency is read at the first.\n"
                    "--cipher on: the receivers offer the stream cipher (the engine enciphers per receiver).\n"
                    "Run under a virtual display of the size to measure (see run.sh).\n"
                    "GLASS_DEBUG=1 prints the first decoded bars; GLASS_DUMP=file keeps the H.264 stream.\n");
        return 0;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--mode")
            mode = argv[i + 1];
        else if (key == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (key == "--address")
            address = argv[i + 1];
        else if (key == "--out")
            std::sscanf(argv[i + 1], "%dx%d", &outWidth, &outHeight);
        else if (key == "--scene")
            scene = argv[i + 1];
        else if (key == "--paint-fps")
            paintFps = std::atof(argv[i + 1]);
        else if (key == "--receivers")
            receivers = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--cipher")
            g_cipher = std::string(argv[i + 1]) == "on";
    }
    signal(SIGPIPE, SIG_IGN);
    Painter painter;
    if (!painter.ok()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    g_bar.screenHeight = painter.height();
    if (scene == "row") {
        // Away from macroblock rows, as text on a slide lies.
        g_bar.height = 32;
        g_bar.top = painter.height() * 5 / 8 + 3;
    }
    if (mode == "still") {
        std::printf("display %dx%d, still for %d s\n", painter.width(), painter.height(), seconds);
        runStill(address, painter, seconds);
        return 0;
    }
    if (scene == "moving")
        painter.setMoving();
    if (scene == "clock") {
        g_bar.height = 32;
        g_bar.top = 3;
        g_bar.cells = 40;
        if (!painter.setClock()) {
            std::fprintf(stderr, "no shared-memory images on this display\n");
            return 1;
        }
    }
    painter.start(paintFps);
    if (outWidth <= 0 || outHeight <= 0) {
        outWidth = painter.width();
        outHeight = painter.height();
    }
    std::printf("display %dx%d sent at %dx%d, %s, painter %.1f fps, %d receiver(s)%s, %d s per sender, %d hardware "
                "threads\n",
                painter.width(), painter.height(), outWidth, outHeight, scene.c_str(), paintFps, receivers,
                g_cipher ? " offering the stream cipher" : "", seconds, int(std::thread::hardware_concurrency()));
    if (mode == "memory") {
        runMemory(address, receivers, seconds);
        return 0;
    }
    Result engine, ffmpeg;
    std::string engineLoad = "-", ffmpegLoad = "-";
    if (mode == "engine" || mode == "both") {
        engineLoad = loadAverage();
        engine = runEngine(address, receivers, outWidth, outHeight, seconds);
    }
    if (mode == "ffmpeg" || mode == "both") {
        ffmpegLoad = loadAverage();
        ffmpeg = runFfmpeg(painter.width(), painter.height(), outWidth, outHeight, receivers, seconds);
    }
    auto show = [](const char* who, const Result& r, const std::string& load) {
        std::printf("%-7s latency median %.1f ms, p90 %.1f ms, sender CPU %.2f ms per delivered frame, %.1f%% of a "
                    "core, %zu frames (load average %s)\n",
                    who, r.median, r.p90, r.cpuPerFrameMs, 100.0 * r.cpuShare, r.frames, load.c_str());
    };
    show("engine", engine, engineLoad);
    show("ffmpeg", ffmpeg, ffmpegLoad);
    const bool both = engine.frames && ffmpeg.frames && ffmpeg.median > 0 && ffmpeg.cpuPerFrameMs > 0;
    if (both)
        std::printf("ratios engine/ffmpeg: latency median %.2f, p90 %.2f, CPU per frame %.2f, CPU per second %.2f\n",
                    engine.median / ffmpeg.median, engine.p90 / ffmpeg.p90, engine.cpuPerFrameMs / ffmpeg.cpuPerFrameMs,
                    engine.cpuShare / ffmpeg.cpuShare);
    // One line for run.sh to gather; the ratios are 0 where one sender did not run.
    auto ratio = [both](double a, double b) { return both && b > 0 ? a / b : 0.0; };
    std::printf("RESULT display=%dx%d out=%dx%d scene=%s receivers=%d cipher=%s median=%.3f p90=%.3f cpu_frame=%.3f "
                "cpu_second=%.3f engine_cpu_ms=%.2f ffmpeg_cpu_ms=%.2f engine_core=%.3f ffmpeg_core=%.3f "
                "engine_frames=%zu ffmpeg_frames=%zu engine_median=%.1f engine_p90=%.1f ffmpeg_median=%.1f "
                "ffmpeg_p90=%.1f load=%s/%s\n",
                painter.width(), painter.height(), outWidth, outHeight, scene.c_str(), receivers,
                g_cipher ? "on" : "off", ratio(engine.median, ffmpeg.median), ratio(engine.p90, ffmpeg.p90),
                ratio(engine.cpuPerFrameMs, ffmpeg.cpuPerFrameMs), ratio(engine.cpuShare, ffmpeg.cpuShare),
                engine.cpuPerFrameMs, ffmpeg.cpuPerFrameMs, engine.cpuShare, ffmpeg.cpuShare, engine.frames,
                ffmpeg.frames, engine.median, engine.p90, ffmpeg.median, ffmpeg.p90, engineLoad.c_str(),
                ffmpegLoad.c_str());
    return 0;
}
