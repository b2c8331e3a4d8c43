#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct ILibChain;
struct ILibWebServer;
struct ILibWebServer_Session;

// The process's one HTTP server for media files, on the UPnP stack's HTTP
// server and a chain thread of its own. Each registration serves one file,
// under an unguessable token in the URL path, to one renderer's address
// only and only on the local address that faces that renderer; GET and HEAD
// with single byte ranges. Several renderers play at once, each from its own
// registration.
class LocalMediaServer
{
public:
    static LocalMediaServer& Instance();

    // Starts the server on `port` (all local addresses; each registration
    // names the one it is served on) unless it runs there already.
    // 0, or -6528501 when the port cannot be had.
    int Init(unsigned short port);
    // Serves `path` to `peer` alone, reached on the local address `host`
    // (empty: any); false when the file cannot be read.
    bool Register(const std::string& path, const std::string& host, const std::string& peer, std::string& urlPath);
    // Init and Register as one step: 0, -6528501 when the port cannot be
    // had, or -6528503 when the file cannot be read.
    int Serve(unsigned short port, const std::string& path, const std::string& host, const std::string& peer,
              std::string& urlPath);
    // Withdraws that registration; false when it is not registered.
    bool DeregisterByURL(const std::string& urlPath);
    // Stops the server when nothing is registered any more; true when it is
    // stopped (or did not run).
    bool StopWhenUnused();
    // Stops the server and joins its thread; true also when it did not run.
    bool Shutdown();
    bool IsRunning() const;
    unsigned short Port() const;

    struct State;

private:
    LocalMediaServer();
    ~LocalMediaServer();
    static void StopState(const std::shared_ptr<State>& state);
    // With m_lock held.
    int InitLocked(unsigned short port);
    bool RegisterLocked(const std::string& path, const std::string& host, const std::string& peer,
                        std::string& urlPath);

    mutable std::mutex m_lock;
    std::shared_ptr<State> m_state;
};
