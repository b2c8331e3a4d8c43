#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct ILibChain;
struct ILibWebServer;
struct ILibWebServer_Session;

// The process's one HTTP server for media files, on the UPnP stack's HTTP
// server and a chain thread of its own. It serves one file at a time, under
// an unguessable token in the URL path, only to the renderer's address and
// only on the local address that faces the renderer; GET and HEAD with
// single byte ranges. Registering a file withdraws the previous one.
class LocalMediaServer
{
public:
    static LocalMediaServer& Instance();

    // Starts the server on host:port unless it runs there already.
    // 0, or -6528501 when the port cannot be had.
    int Init(const std::string& host, unsigned short port);
    // Serves `path` to `peer` alone; false when the file cannot be read.
    bool Register(const std::string& path, const std::string& peer, std::string& urlPath);
    // Withdraws that registration; false when it is not the current one.
    bool DeregisterByURL(const std::string& urlPath);
    // Stops the server and joins its thread; true also when it did not run.
    bool Shutdown();
    bool IsRunning() const;
    unsigned short Port() const;

    struct State;

private:
    LocalMediaServer();
    ~LocalMediaServer();

    mutable std::mutex m_lock;
    std::shared_ptr<State> m_state;
};
