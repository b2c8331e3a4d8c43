#pragma once

#include "sdk/Reflexon2ClientAll.h"
#include "sdk/SendScreenStreamAll.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Polls a condition until it holds or the time passes.
inline bool eventually(const std::function<bool()>& condition, int ms = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Each test binds its receivers on an address of its own in 127.0.14.x, so
// the clients' fixed ports never clash between tests or build trees running
// at once; an address someone else holds a port on is skipped.
inline std::string sdkAddress(int host)
{
    for (int k = 0; k < 254; ++k) {
        const std::string address = "127.0.14." + std::to_string((host - 1 + k * 37) % 254 + 1);
        bool free = true;
        for (unsigned short port : {3268, 389, 1234, 6542, 515, 8080}) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            free = free && (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno != EADDRINUSE);
            ::close(fd);
        }
        if (free)
            return address;
    }
    return "127.0.14." + std::to_string(host);
}

// A unified-protocol receiver as the stand-in client speaks to it: one line
// per message on port 6542. It answers the greeting as its mode says and
// records every line the sender writes.
class FakeUnifiedReceiver
{
public:
    enum Mode { Accept, LoginCode, Refuse, Silent };

    // answerDelayMs: how long the receiver takes to answer the greeting.
    FakeUnifiedReceiver(std::string address, Mode mode, int answerDelayMs = 0)
        : m_address(std::move(address)), m_mode(mode), m_answerDelayMs(answerDelayMs)
    {
    }
    ~FakeUnifiedReceiver() { Stop(); }

    bool Start(unsigned short port = 6542)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, m_address.c_str(), &a.sin_addr);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 4) != 0)
            return false;
        m_thread = std::thread([this] { Serve(); });
        return true;
    }

    void Stop()
    {
        m_stop = true;
        if (m_listen >= 0)
            ::shutdown(m_listen, SHUT_RDWR);
        CloseClient();
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

    bool Send(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::string bytes = line + "\n";
        return m_client >= 0 && ::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
    }

    void CloseClient()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_client >= 0)
            ::shutdown(m_client, SHUT_RDWR);
    }

    bool WaitLine(const std::string& line, int ms = 3000)
    {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(m_lock);
            return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
        }, ms);
    }

    int Connections()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_connections;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_client = fd;
                ++m_connections;
            }
            std::string buffer;
            char chunk[512];
            ssize_t n;
            while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
                buffer.append(chunk, static_cast<size_t>(n));
                size_t end;
                while ((end = buffer.find('\n')) != std::string::npos) {
                    const std::string line = buffer.substr(0, end);
                    buffer.erase(0, end + 1);
                    Answer(line);
                }
            }
            std::lock_guard<std::mutex> lock(m_lock);
            m_client = -1;
            ::close(fd);
        }
    }

    void Answer(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.push_back(line);
        }
        if (line.rfind("HELLO", 0) == 0) {
            static const char* const answers[] = {"ACCEPT", "LOGINCODE", "REFUSE", nullptr};
            if (m_answerDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_answerDelayMs));
            if (answers[m_mode])
                Send(answers[m_mode]);
        } else if (line.rfind("LOGIN ", 0) == 0) {
            Send(line == "LOGIN 1234" ? "LOGIN OK" : "LOGIN REFUSED");
        } else if (line == "MODERATION START") {
            Send("MODERATIONID m-7");
        }
    }

    std::string m_address;
    Mode m_mode;
    int m_answerDelayMs;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    int m_client = -1;
    int m_connections = 0;
    std::vector<std::string> m_lines;
};

// A client facade that records every receiver event it is told of.
class RecordingClient : public Reflexon2::Reflexon2ClientAll
{
public:
    ~RecordingClient() override { ReleaseClients(); }
    void OnConnectClose() override
    {
        Add("close");
        if (onClose)
            onClose();
    }
    void OnForwardMessage(int id, unsigned long size, const char* data, std::string&) override
    {
        Add("forward " + std::to_string(id) + " " + std::string(data ? data : "", size));
    }
    bool OnRequestNewStream(int id, Reflexon2::StreamGenderTypeEnum gender, bool audio, bool video) override
    {
        Add("newstream " + std::to_string(id) + " " + std::to_string(gender) + " " + std::to_string(audio) +
            std::to_string(video));
        return grantStreams.load();
    }
    void OnModerationStateChanged(Reflexon2::ModerationState state, Reflexon2::ModeratorInformation who) override
    {
        Add("moderation " + std::to_string(state) + " " + who.moderatorName);
    }
    void OnModerationStateChanged(bool enabled) override { Add("moderation-mode " + std::to_string(enabled)); }
    void OnModerationThumbnail(int id, Reflexon2::VideoFrame frame) override
    {
        Add("thumbnail " + std::to_string(id) + " " + std::to_string(frame.GetWidth()) + "x" +
            std::to_string(frame.GetHeight()));
    }
    void OnThumbnailRegistered(bool on, unsigned a, unsigned b, unsigned c) override
    {
        Add("thumbnails " + std::to_string(on) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
            std::to_string(c));
    }
    void OnModerationStartResult(int code, int client) override
    {
        Add("moderation-start " + std::to_string(code) + " " + std::to_string(client));
    }

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
    }
    bool Has(const std::string& event, int ms = 3000)
    {
        return eventually([&] { return Count(event) > 0; }, ms);
    }
    int Count(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
    }

    std::atomic<bool> grantStreams{false};
    // Runs on the generation's thread after a lost connection was recorded.
    std::function<void()> onClose;

private:
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// A send-stream facade that agrees to every start and records its events.
class RecordingSendStream : public Reflexon2::SendScreenStreamAll
{
public:
    ~RecordingSendStream() override { ReleaseInnerStream(); }
    bool OnStart(Reflexon2::ScreenParamType*, Reflexon2::LayoutActionTypeEnum layout) override
    {
        Add("start " + std::to_string(layout));
        return true;
    }
    int OnStop() override
    {
        Add("stop");
        return 0;
    }
    bool OnRequestFullFrame() override
    {
        Add("fullframe");
        return true;
    }
    void OnVideoDisconnect() override { Add("video-lost"); }
    void OnDisconnect() override
    {
        Add("lost");
        if (onDisconnect)
            onDisconnect();
    }

    std::function<void()> onDisconnect;

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
    }
    bool Has(const std::string& event, int ms = 3000)
    {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(m_lock);
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        }, ms);
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_events;
};
