/*
 * Serves HTTPS from a blocking accept-and-serve loop on one background thread, answering each
 * connection fully before it takes the next. The constructor loads the certificate and key, binds
 * a kernel-chosen loopback port and starts the thread; the destructor raises m_stop, wakes any
 * waiting answer and joins the thread. m_mutex guards the resource table, the per-path request
 * counts and both flags. m_wake lets a delayed or stalled answer end early on stop, and a stalled
 * one also on release.
 */
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A small HTTPS server on loopback for update tests: serves fixed bodies by
// path (404 otherwise), one request per connection. A resource can hold back
// its answer, or stall after half its body, until the test releases it or
// the server stops.
class HttpsTestServer
{
public:
    struct Resource
    {
        std::string body;
        int delayMs = 0; // before the answer
        bool stall = false; // half the body, then wait for release()
    };

    HttpsTestServer(const std::string& certPath, const std::string& keyPath)
        : m_ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free)
    {
        SSL_CTX_use_certificate_file(m_ctx.get(), certPath.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_ctx.get(), keyPath.c_str(), SSL_FILETYPE_PEM);
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port is left at 0, so the kernel picks a free one, which getsockname reads back
        // below.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 8);
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, once the socket and port are ready, because run reads m_listen straight
        // away.
        m_thread = std::thread([this] { run(); });
    }

    ~HttpsTestServer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        // Wakes a delayed or stalled answer, so the join below does not have to wait out its
        // timeout.
        m_wake.notify_all();
        m_thread.join();
        ::close(m_listen);
    }

    int port() const { return m_port; }

    // Replaces any earlier resource at the same path. The change applies to requests looked up
    // after the call.
    void set(const std::string& path, Resource resource)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resources[path] = std::move(resource);
    }
    // m_released is never reset, so after one release every later stall returns at once.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }
    // Counts every request for the path, 404s included. operator[] gives 0 for a path never asked
    // for.
    int served(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_served[path];
    }

private:
    void run()
    {
        while (true) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop)
                    return;
            }
            pollfd p{m_listen, POLLIN, 0};
            // The 50 ms poll bounds how long the loop takes to notice m_stop.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            // Five-second send and receive timeouts keep a silent or slow client from holding the
            // only serving thread indefinitely.
            timeval timeout{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            serve(fd);
            ::close(fd);
        }
    }

    void serve(int fd)
    {
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(m_ctx.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return; // e.g. the client refused our certificate
        }
        std::string request;
        char buffer[1024];
        // Reads until the blank line that ends the headers, or until 8192 bytes have arrived. Any
        // request body is ignored.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
            const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
        }
        // Takes the path from the request line, between the first and second spaces. For "GET
        // /v/a.json HTTP/1.1", start is 4 and the path is "/v/a.json".
        const size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        Resource resource;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted before the lookup, so requests that get a 404 are counted too.
            ++m_served[path];
            const auto it = m_resources.find(path);
            found = it != m_resources.end();
            if (found)
                resource = it->second;
        }
        if (resource.delayMs > 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Waits out the delay but returns early if the server stops; release() does not
            // shorten this wait.
            m_wake.wait_for(lock, std::chrono::milliseconds(resource.delayMs), [this] { return m_stop; });
        }
        const std::string head = found
            ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(resource.body.size()) +
                "\r\nConnection: close\r\n\r\n"
            : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        write(ssl.get(), head);
        // A stall sends the full Content-Length but only half the body, for example 5 bytes of a
        // 10-byte body. It then waits up to 60 s for release or stop and returns without a TLS
        // shutdown, so the client sees a short body.
        if (resource.stall) {
            write(ssl.get(), resource.body.substr(0, resource.body.size() / 2));
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::seconds(60), [this] { return m_stop || m_released; });
            return;
        }
        write(ssl.get(), resource.body);
        SSL_shutdown(ssl.get());
    }

    // Loops because SSL_write may accept fewer bytes than offered. On an error it stops, and the
    // rest of the bytes are dropped.
    static void write(SSL* ssl, const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = SSL_write(ssl, bytes.data() + sent, int(bytes.size() - sent));
            if (n <= 0)
                return;
            sent += size_t(n);
        }
    }

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> m_ctx;
    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_released = false;
    std::map<std::string, Resource> m_resources;
    std::map<std::string, int> m_served;
    std::thread m_thread;
};
