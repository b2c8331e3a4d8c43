/*
 * Serves local files over HTTP to renderers from a web server that runs on its own chain thread.
 * Serve or Register binds a file to a random token URL, together with the local address to be
 * reached and the renderer address allowed. OnReceive checks method, addresses and path, then
 * answers with the whole file or one byte range and hands the body to Pump. Pump streams 64 KB
 * chunks and resumes on each send-complete. m_lock guards the State pointer and State::lock its
 * registrations, while transfers are touched only from chain callbacks and after the chain is
 * joined.
 */
#include "dlna/playback/LocalMediaServer.h"

#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/DLNALog.h"
#include "dlna/playback/MediaMeta.h"
#include "dlna/upnp/ILibChain.h"
#include "dlna/upnp/ILibWebServer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <openssl/rand.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <thread>

namespace
{

// Connections the server takes at once (a renderer opens a few for ranges).
constexpr int kMaxConnections = 8;
// Bytes read from the file per send.
constexpr size_t kChunk = 64 * 1024;
// Random bytes in the URL token.
constexpr int kTokenBytes = 16;

// Owns an open file and the bytes still to send from it; the destructor closes the file.
struct Transfer
{
    FILE* file = nullptr;
    int64_t remaining = 0;
    ~Transfer()
    {
        if (file)
            fclose(file);
    }
};

// Returns the letters, digits and '-' after the last dot of the final path part: '/a/b.mp4' gives
// 'mp4', '/a.b/c' gives '' and 'x.m p4' gives 'mp4'.
std::string Extension(const std::string& path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext;
    for (char c : path.substr(dot + 1)) {
        if (isalnum(static_cast<unsigned char>(c)) || c == '-')
            ext += c;
    }
    return ext;
}

// Parses dotted IPv4 into network byte order; any other text gives 0.
uint32_t ToAddress(const std::string& text)
{
    struct in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ? address.s_addr : 0;
}

// One "bytes=first-last" range over a file of `size` bytes; false when it
// cannot be satisfied. Several ranges are not offered (Accept-Ranges: bytes
// with single ranges is what renderers use).
bool ParseRange(const char* value, int64_t size, int64_t& first, int64_t& last)
{
    // A value with a comma is refused, so a request for several ranges gets 416.
    if (strncasecmp(value, "bytes=", 6) != 0 || strchr(value, ','))
        return false;
    const char* rangeText = value + 6;
    const char* dash = strchr(rangeText, '-');
    if (!dash)
        return false;
    char* end = nullptr;
    // Suffix form: with a 1000-byte file, 'bytes=-200' gives 800-999 and 'bytes=-5000' gives
    // 0-999.
    if (dash == rangeText) {
        long long suffix = strtoll(dash + 1, &end, 10);
        if (end == dash + 1 || suffix <= 0 || size == 0)
            return false;
        first = suffix >= size ? 0 : size - suffix;
        last = size - 1;
        return true;
    }
    first = strtoll(rangeText, &end, 10);
    // The start must lie inside the file, so any explicit start on an empty file fails.
    if (end != dash || first < 0 || first >= size)
        return false;
    // With 1000 bytes, 'bytes=100-' gives 100-999, 'bytes=100-5000' is cut to 100-999, and
    // 'bytes=500-400' fails.
    if (dash[1] == '\0') {
        last = size - 1;
    } else {
        last = strtoll(dash + 1, &end, 10);
        if (*end != '\0' || last < first)
            return false;
        if (last >= size)
            last = size - 1;
    }
    return true;
}

// A registered file with the local address it must be reached on (empty for any) and the one peer
// address allowed to fetch it.
struct Registration
{
    std::string filePath;
    std::string host;
    std::string peer;
};

} // namespace

struct LocalMediaServer::State
{
    ILibChain* chain = nullptr;
    ILibWebServer* server = nullptr;
    std::thread thread;
    unsigned short port = 0;

    std::mutex lock; // guards the registrations
    std::map<std::string, Registration> registrations; // by URL path

    // Chain thread only.
    std::map<ILibWebServer_Session*, Transfer> transfers;

    static void OnSession(ILibWebServer_Session* session, void* user);
    static void OnReceive(ILibWebServer_Session* session, int interrupt, ILibHTTPPacket* header, char* body, int* begin,
                          int end, int done);
    static void OnSendOK(ILibWebServer_Session* session);
    static void OnDisconnect(ILibWebServer_Session* session);
    void Reply(ILibWebServer_Session* session, int status, const char* text);
    void Pump(ILibWebServer_Session* session);
};

void LocalMediaServer::State::OnSession(ILibWebServer_Session* session, void* user)
{
    // Each session gets the State pointer in User2, which the static callbacks use to find their
    // server.
    session->User2 = user;
    session->OnReceive = &State::OnReceive;
    session->OnSendOK = &State::OnSendOK;
    session->OnDisconnect = &State::OnDisconnect;
}

void LocalMediaServer::State::Reply(ILibWebServer_Session* session, int status, const char* text)
{
    char head[160];
    int n =
        snprintf(head, sizeof head, "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status, text);
    // A status-only reply; the final 1 marks the response as complete.
    ILibWebServer_Send_Raw(session, head, n, ILibAsyncSocket_MemoryOwnership_USER, 1);
}

void LocalMediaServer::State::OnReceive(ILibWebServer_Session* session, int, ILibHTTPPacket* header, char*, int* begin,
                                        int end, int done)
{
    *begin = end;
    // All received body bytes are consumed; only a complete request with a header is answered.
    if (!done || !header)
        return;
    State* self = static_cast<State*>(session->User2);
    std::string method(header->Directive ? header->Directive : "", header->Directive ? header->DirectiveLength : 0);
    std::string target(header->DirectiveObj ? header->DirectiveObj : "",
                       header->DirectiveObj ? header->DirectiveObjLength : 0);
    const uint32_t remote = ILibWebServer_GetRemoteInterface(session);
    const uint32_t local = ILibWebServer_GetLocalInterface(session);
    // A registration is reachable when the request comes from its peer and, if a host is set,
    // arrived on that local address.
    auto reaches = [&](const Registration& r) {
        return remote == ToAddress(r.peer) && (r.host.empty() || local == ToAddress(r.host));
    };
    bool found = false;
    bool knownPeer = false;
    std::string filePath;
    {
        std::lock_guard<std::mutex> guard(self->lock);
        auto it = self->registrations.find(target);
        found = it != self->registrations.end() && reaches(it->second);
        if (found)
            filePath = it->second.filePath;
        // knownPeer separates a renderer asking for a wrong path (404) from any other client
        // (403).
        for (const auto& entry : self->registrations)
            knownPeer = knownPeer || reaches(entry.second);
    }
    // The method is checked only after the lookup; anything other than GET and HEAD gets 405.
    if (method != "GET" && method != "HEAD") {
        self->Reply(session, 405, "Method Not Allowed");
        return;
    }
    // Only a renderer, reaching the address that faces it, and only the
    // file registered for it under its token.
    if (!found && !knownPeer) {
        DLNA_LOG("======== Media request refused from another address ========");
        self->Reply(session, 403, "Forbidden");
        return;
    }
    if (!found) {
        self->Reply(session, 404, "Not Found");
        return;
    }
    Transfer transfer;
    // The file is reopened for each request and must still be a regular file.
    transfer.file = fopen(filePath.c_str(), "rb");
    struct stat st;
    if (!transfer.file || fstat(fileno(transfer.file), &st) != 0 || !S_ISREG(st.st_mode)) {
        self->Reply(session, 404, "Not Found");
        return;
    }
    const int64_t size = st.st_size;
    int64_t first = 0;
    int64_t last = size - 1;
    const char* range = ILibGetHeaderLine(header, "Range", 5);
    bool partial = false;
    if (range) {
        // An unusable Range header gets 416 with the full size; without a Range header the whole
        // file is sent with 200.
        if (!ParseRange(range, size, first, last)) {
            char head[160];
            int n = snprintf(head, sizeof head,
                             "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */%lld\r\n"
                             "Content-Length: 0\r\n\r\n",
                             static_cast<long long>(size));
            ILibWebServer_Send_Raw(session, head, n, ILibAsyncSocket_MemoryOwnership_USER, 1);
            return;
        }
        partial = true;
    }
    int kind = 3;
    std::string mime = MediaMeta::GetMimeType(Extension(filePath).c_str(), kind);
    // For an empty file last is -1, so the length is forced to 0.
    const int64_t length = size == 0 ? 0 : last - first + 1;
    std::string head = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: " + mime + "\r\nContent-Length: " + std::to_string(length) + "\r\nAccept-Ranges: bytes\r\n";
    if (partial)
        head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
            std::to_string(size) + "\r\n";
    head += "transferMode.dlna.org: Streaming\r\n\r\n";
    // HEAD and empty bodies end with the headers; otherwise the file is positioned at the first
    // byte before anything is sent.
    const bool bodyFollows = method == "GET" && length > 0;
    if (bodyFollows && fseeko(transfer.file, first, SEEK_SET) != 0) {
        self->Reply(session, 500, "Internal Server Error");
        return;
    }
    int sent = ILibWebServer_Send_Raw(session, &head[0], static_cast<int>(head.size()),
                                      ILibAsyncSocket_MemoryOwnership_USER, bodyFollows ? 0 : 1);
    // A negative result means the send failed, and nothing more is queued.
    if (!bodyFollows || sent < 0)
        return;
    transfer.remaining = length;
    Transfer& stored = self->transfers[session];
    // The swap leaves the local Transfer without a file, so its destructor does not close the one
    // now held in transfers.
    std::swap(stored.file, transfer.file);
    stored.remaining = transfer.remaining;
    // A result of 0 lets Pump start at once; otherwise OnSendOK starts it when the header has gone
    // out.
    if (sent == 0)
        self->Pump(session);
}

void LocalMediaServer::State::Pump(ILibWebServer_Session* session)
{
    auto it = transfers.find(session);
    if (it == transfers.end())
        return;
    Transfer& transfer = it->second;
    // Sends until the socket queues data; its send-complete resumes here.
    while (transfer.remaining > 0) {
        // A 150 KB range goes out as 64, 64 and 22 KB chunks, the last flagged as the end of the
        // response.
        size_t want =
            transfer.remaining < static_cast<int64_t>(kChunk) ? static_cast<size_t>(transfer.remaining) : kChunk;
        char* chunk = static_cast<char*>(malloc(want));
        size_t got = chunk ? fread(chunk, 1, want, transfer.file) : 0;
        // A failed allocation or read, including a file shorter than announced, drops the transfer
        // and closes the connection.
        if (got == 0) {
            free(chunk);
            transfers.erase(it);
            ILibWebServer_DisconnectSession(session);
            return;
        }
        transfer.remaining -= static_cast<int64_t>(got);
        const bool last = transfer.remaining == 0;
        // The chunk is handed over with CHAIN ownership and is not freed here.
        int result = ILibWebServer_Send_Raw(session, chunk, static_cast<int>(got),
                                            ILibAsyncSocket_MemoryOwnership_CHAIN, last ? 1 : 0);
        if (last || result < 0) {
            transfers.erase(it);
            return;
        }
        // A nonzero result means data is queued; OnSendOK calls Pump again when it drains.
        if (result != 0)
            return;
    }
}

void LocalMediaServer::State::OnSendOK(ILibWebServer_Session* session)
{
    static_cast<State*>(session->User2)->Pump(session);
}

void LocalMediaServer::State::OnDisconnect(ILibWebServer_Session* session)
{
    // Erasing the transfer closes its file.
    static_cast<State*>(session->User2)->transfers.erase(session);
}

LocalMediaServer& LocalMediaServer::Instance()
{
    // Never deleted, so its destructor does not run at process exit.
    static LocalMediaServer* server = new LocalMediaServer();
    return *server;
}

LocalMediaServer::LocalMediaServer() = default;

LocalMediaServer::~LocalMediaServer()
{
    Shutdown();
}

int LocalMediaServer::Init(unsigned short port)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return InitLocked(port);
}

int LocalMediaServer::InitLocked(unsigned short port)
{
    // Other renderers may be fetching from the running server: keep it.
    if (m_state && m_state->port == port)
        return 0;
    // A different port stops the old chain and joins its thread; the old registrations are dropped
    // along with its State.
    if (m_state) {
        ILibStopChain(m_state->chain);
        m_state->thread.join();
        m_state.reset();
    }
    auto state = std::make_shared<State>();
    state->port = port;
    state->chain = ILibCreateChain();
    state->server = ILibWebServer_Create(state->chain, kMaxConnections, port, &State::OnSession, state.get());
    // Fails when the server cannot be made or does not listen on the requested port; the chain is
    // then destroyed and DLNA_ERR_PWS_INIT returned with no server kept.
    if (!state->server || ILibWebServer_GetPortNumber(state->server) != port) {
        ILibChain_DestroyEx(state->chain);
        return DLNA_ERR_PWS_INIT;
    }
    ILibChain* chain = state->chain;
    // The thread captures only the chain pointer and runs ILibStartChain until ILibStopChain ends
    // it.
    state->thread = std::thread([chain] {
        pthread_setname_np(pthread_self(), "dlna-media-http");
        ILibStartChain(chain);
    });
    // m_state is set only after the thread is running, so a failed start leaves IsRunning false.
    m_state = state;
    return 0;
}

bool LocalMediaServer::Register(const std::string& path, const std::string& host, const std::string& peer,
                                std::string& urlPath)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return RegisterLocked(path, host, peer, urlPath);
}

int LocalMediaServer::Serve(unsigned short port, const std::string& path, const std::string& host,
                            const std::string& peer, std::string& urlPath)
{
    // One step under the server's lock: the end of another renderer's
    // playback cannot stop the server between its start and this file's
    // registration.
    std::lock_guard<std::mutex> guard(m_lock);
    const int started = InitLocked(port);
    if (started != 0)
        return started;
    return RegisterLocked(path, host, peer, urlPath) ? 0 : DLNA_ERR_PWS_REGISTER;
}

bool LocalMediaServer::RegisterLocked(const std::string& path, const std::string& host, const std::string& peer,
                                      std::string& urlPath)
{
    // Needs a running server and a regular file.
    if (!m_state)
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    unsigned char random[kTokenBytes];
    // The token is 16 random bytes from OpenSSL written as 32 hex digits; without random bytes
    // nothing is registered.
    if (RAND_bytes(random, sizeof random) != 1)
        return false;
    std::string token;
    char hex[3];
    for (unsigned char b : random) {
        snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    std::string ext = Extension(path);
    // The URL is '/<token>/media' plus the file's extension, such as '/<token>/media.mp4';
    // registering the same file twice gives two URLs.
    std::string url = "/" + token + "/media" + (ext.empty() ? "" : "." + ext);
    std::lock_guard<std::mutex> registration(m_state->lock);
    m_state->registrations[url] = Registration{path, host, peer};
    urlPath = url;
    return true;
}

bool LocalMediaServer::DeregisterByURL(const std::string& urlPath)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> registration(m_state->lock);
    // True only when the URL was registered.
    return m_state->registrations.erase(urlPath) != 0;
}

bool LocalMediaServer::StopWhenUnused()
{
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_state)
            return true;
        {
            std::lock_guard<std::mutex> registration(m_state->lock);
            // Any registration left keeps the server running and returns false.
            if (!m_state->registrations.empty())
                return false;
        }
        // The State is taken out under m_lock and stopped after the lock is released, so other
        // calls are not held up during the join.
        state.swap(m_state);
    }
    StopState(state);
    return true;
}

bool LocalMediaServer::Shutdown()
{
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        state.swap(m_state);
    }
    if (state)
        StopState(state);
    return true;
}

void LocalMediaServer::StopState(const std::shared_ptr<State>& state)
{
    // The chain is stopped and its thread joined before transfers are cleared, so no callback
    // touches them afterwards; clearing closes any open files.
    ILibStopChain(state->chain);
    if (state->thread.joinable())
        state->thread.join();
    state->transfers.clear();
}

bool LocalMediaServer::IsRunning() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state != nullptr;
}

unsigned short LocalMediaServer::Port() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // 0 when no server runs.
    return m_state ? m_state->port : 0;
}
