#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A mail server on 127.0.0.1 that answers each command line with what the
// test's responder returns, byte for byte, so that malformed and missing
// replies can be scripted. Serves one connection; records every line.
class ScriptedSmtpServer
{
public:
    // Returns the raw reply to one command line (without its CR LF); an
    // empty text sends nothing.
    using Responder = std::function<std::string(const std::string& line)>;

    ScriptedSmtpServer(std::string greeting, Responder responder)
        : m_greeting(std::move(greeting)), m_responder(std::move(responder))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small fixed receive buffer (inherited by the accepted socket) so a
        // stalled reader fills the path after a few MiB of the client's data.
        const int receiveBuffer = kReceiveBuffer;
        ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // Zero-initialised, so sin_port is 0 and bind takes any free port; getsockname then reads
        // the chosen port back into the same struct.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 1);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // m_thread is the last member, so every field run reads, including m_port and m_listen, is
        // already set when the thread starts.
        m_thread = std::thread([this] { run(); });
    }

    ~ScriptedSmtpServer()
    {
        // The thread polls with 20 ms timeouts and checks this flag each round, so join returns
        // promptly even if no client ever connects or the client never closes.
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    static constexpr int kReceiveBuffer = 64 * 1024;

    int port() const { return m_port; }
    // Stop reading after the reply to DATA, so the client's writes stall.
    void setStallAfterData(bool stall) { m_stallAfterData = stall; }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::string data() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }
    // Waits until the client has closed or `count` lines arrived (bounded).
    bool waitForLines(size_t count, int msecs = 5000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns false only when the timeout passes with fewer than count lines and the
        // connection still open.
        return m_changed.wait_for(lock, std::chrono::milliseconds(msecs),
                                  [&] { return m_lines.size() >= count || m_closed; });
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "smtp-fake");
        int fd = -1;
        // Polls instead of blocking in accept, so the destructor can end the thread when no client
        // connects.
        while (!m_stop && fd < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                fd = ::accept(m_listen, nullptr, nullptr);
        }
        // Stopped before any client came: m_closed stays false, so waitForLines runs to its
        // timeout.
        if (fd < 0)
            return;
        send(fd, m_greeting);
        std::string buffer;
        bool inData = false;
        bool stalled = false;
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            // Once stalled, the socket is never read again and the thread only sleeps and checks
            // m_stop, so the client's unread bytes fill the small receive buffer.
            if (stalled || ::poll(&p, 1, 20) <= 0) {
                if (stalled)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the client closed and negative an error; either ends the session and
            // marks it closed.
            if (n <= 0)
                break;
            buffer.append(chunk, static_cast<size_t>(n));
            // Handles every complete line or body already buffered before reading again; a partial
            // line waits in buffer for more bytes.
            for (;;) {
                if (inData) {
                    // Example: buffer "Hi\r\n.\r\nQUIT\r\n" gives end 2, m_data "Hi\r\n" (end + 2
                    // keeps the body's last CR LF), and erasing 7 bytes leaves "QUIT\r\n" for the
                    // next pass.
                    const size_t end = buffer.find("\r\n.\r\n");
                    if (end == std::string::npos)
                        break;
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_data = buffer.substr(0, end + 2);
                    }
                    buffer.erase(0, end + 5);
                    inData = false;
                    // The end of the body is recorded as the line "." and answered by the
                    // responder like any command.
                    record(".");
                    send(fd, m_responder("."));
                    continue;
                }
                const size_t end = buffer.find("\r\n");
                if (end == std::string::npos)
                    break;
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                record(line);
                const std::string reply = m_responder(line);
                send(fd, reply);
                // Only an exact DATA line whose reply starts with 354 switches to body mode; an
                // empty or other reply keeps line parsing.
                if (line == "DATA" && reply.compare(0, 3, "354") == 0) {
                    inData = true;
                    if (m_stallAfterData)
                        stalled = true;
                }
            }
        }
        ::close(fd);
        // Set and notified under the lock, so waiters wake on close even if fewer lines than asked
        // arrived.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    }

    // Loops because send may write only part of the bytes; on error it gives up silently, and
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    static void send(int fd, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    std::string m_greeting;
    Responder m_responder;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_stallAfterData{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::string m_data;
    // Guarded by m_mutex, unlike the atomic flags above.
    bool m_closed = false;
    std::thread m_thread;
};
