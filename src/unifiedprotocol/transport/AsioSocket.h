#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class AsioSocketDelegate;

namespace boost
{
namespace asio
{
namespace ssl
{
class context;
class verify_context;
} // namespace ssl
} // namespace asio
namespace system
{
class error_code;
} // namespace system
} // namespace boost

// A blocking TCP or TLS client socket: every operation runs on the calling
// thread until it completes or its deadline passes. A passed deadline closes
// the socket and is reported once as "operation time out". Send, read,
// available-bytes and disconnect are serialised by one operation lock.
class AsioSocket
{
public:
    // Plain TCP.
    explicit AsioSocket(AsioSocketDelegate* delegate);
    // TLS on the given context, peer verification on. The context may be
    // released once the socket exists.
    AsioSocket(AsioSocketDelegate* delegate, boost::asio::ssl::context& context);
    virtual ~AsioSocket();
    AsioSocket(const AsioSocket&) = delete;
    AsioSocket& operator=(const AsioSocket&) = delete;

    bool createSocket();
    // Restricts the TLS connection to the given OpenSSL cipher list; false when
    // OpenSSL refuses it. No effect on a plain socket.
    bool addCipherString(const std::string& ciphers);

    // host must be a numeric IPv4 or IPv6 address (no name look-up); anything
    // else throws boost::system::system_error, as does a port outside 1..65535.
    bool connectToHost(const char* host, int port, boost::posix_time::time_duration limit);
    bool handshake();
    // Return the length on success, -1 on failure. The third argument is kept
    // for callers and has no effect.
    int sendData(const char* data, int length, int unused, boost::posix_time::time_duration limit);
    // Blocks until all length bytes are read or the deadline passes.
    int readData(char* data, int length, int unused, boost::posix_time::time_duration limit);
    // Bytes readData delivers without waiting: on TLS the plaintext decrypted
    // so far, which is never more than has arrived.
    int getAvailableBytes();
    void abort();
    void disconnect(std::string reason);
    void closeSocket();
    std::string remoteAddress();
    bool handleErrorIfOccured(const boost::system::error_code& error);
    bool verify_certificate(bool preverified, boost::asio::ssl::verify_context& context);
    void check_deadline();
    // Why the peer's certificate was refused in the last connect, in words
    // that name the certificate; empty when it was not.
    std::string certificateRefusal() const;
    // Those words for a verifier error at a depth of the chain (0: the
    // receiver's own certificate), with the name of the receiver's
    // certificate and that of the authority: the issuer the receiver's
    // certificate names at depth 0, the chain's certificate at that depth
    // above it.
    static std::string refusalReason(int error, int depth, const std::string& receiver, const std::string& authority);

    static constexpr int HANDSHAKE_TIMEOUT_SECONDS = 5;

private:
    struct Impl;

    void commonInitialization();
    void setDeadline(boost::posix_time::time_duration limit);
    void runUntilDone(boost::system::error_code& result);
    void reportTimeout();
    void decryptWithoutWaiting(boost::system::error_code& error);
    template <typename Start>
    int transferAll(int length, boost::posix_time::time_duration limit, Start start);
    void report(const std::string& reason);
    static bool endsConnection(const boost::system::error_code& error);

    bool m_tls;
    std::atomic<AsioSocketDelegate*> m_delegate;
    std::unique_ptr<Impl> m_impl;
    std::mutex m_operationMutex;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_timedOut{false};
    mutable std::mutex m_refusalLock;
    std::string m_certificateRefusal;
};
