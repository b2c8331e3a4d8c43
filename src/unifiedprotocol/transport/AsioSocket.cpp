#include "unifiedprotocol/transport/AsioSocket.h"

#include "common/ICLoggerModel.h"
#include "unifiedprotocol/transport/AsioSocketDelegate.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using boost::system::error_code;

struct AsioSocket::Impl
{
    asio::io_context io;
    // Steady clock: a wall-clock jump must not fire or stall a deadline.
    asio::steady_timer deadline{io};
    std::unique_ptr<tcp::socket> plain;
    std::unique_ptr<asio::ssl::stream<tcp::socket>> tls;
    // Plaintext decrypted ahead of the reader, from decryptedStart on. The TLS
    // stream keeps ciphertext it has taken off the socket in buffers of its
    // own that no byte count can see; decrypting it here is the only way the
    // poller learns of it.
    std::vector<char> decrypted;
    size_t decryptedStart = 0;

    tcp::socket& lowest() { return tls ? tls->next_layer() : *plain; }
    size_t buffered() const { return decrypted.size() - decryptedStart; }
    size_t takeBuffered(char* data, size_t length)
    {
        const size_t taken = std::min(length, buffered());
        if (taken > 0)
            std::memcpy(data, decrypted.data() + decryptedStart, taken);
        decryptedStart += taken;
        if (decryptedStart == decrypted.size()) {
            decrypted.clear();
            decryptedStart = 0;
        }
        return taken;
    }
};

namespace
{

// Decrypted bytes held for the reader at most; the largest TLS record carries
// 16 KB, read one per step.
constexpr size_t PLAINTEXT_LIMIT = 64 * 1024;
constexpr size_t RECORD_PLAINTEXT = 16 * 1024;

std::chrono::milliseconds toChrono(boost::posix_time::time_duration limit)
{
    if (limit.is_special() || limit.is_negative())
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(limit.total_milliseconds());
}

} // namespace

AsioSocket::AsioSocket(AsioSocketDelegate* delegate) : m_tls(false), m_delegate(delegate), m_impl(new Impl)
{
    m_impl->plain.reset(new tcp::socket(m_impl->io));
    commonInitialization();
}

AsioSocket::AsioSocket(AsioSocketDelegate* delegate, asio::ssl::context& context)
    : m_tls(true), m_delegate(delegate), m_impl(new Impl)
{
    m_impl->tls.reset(new asio::ssl::stream<tcp::socket>(m_impl->io, context));
    m_impl->tls->set_verify_mode(asio::ssl::verify_peer);
    m_impl->tls->set_verify_callback(
        [this](bool preverified, asio::ssl::verify_context& ctx) { return verify_certificate(preverified, ctx); });
    commonInitialization();
}

AsioSocket::~AsioSocket()
{
    m_delegate = nullptr;
    error_code ignored;
    m_impl->deadline.cancel(ignored);
    // An operation still running on another thread finishes first.
    while (!m_operationMutex.try_lock())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_impl->lowest().close(ignored);
    m_impl->tls.reset();
    m_impl->plain.reset();
    m_operationMutex.unlock();
}

void AsioSocket::commonInitialization()
{
    m_connected = false;
    m_impl->deadline.expires_at(asio::steady_timer::time_point::max());
    check_deadline();
}

bool AsioSocket::createSocket()
{
    return true;
}

bool AsioSocket::addCipherString(const std::string& ciphers)
{
    if (!m_tls)
        return true;
    return SSL_set_cipher_list(m_impl->tls->native_handle(), ciphers.c_str()) == 1;
}

void AsioSocket::setDeadline(boost::posix_time::time_duration limit)
{
    m_impl->deadline.expires_after(toChrono(limit));
}

// Runs handlers one at a time until the operation's completion has stored its
// result. The deadline wait keeps the service busy, so "no work left" means the
// service was stopped under us.
void AsioSocket::runUntilDone(error_code& result)
{
    if (m_impl->io.stopped())
        m_impl->io.restart();
    while (result == asio::error::would_block) {
        if (m_impl->io.run_one() == 0) {
            result = asio::error::connection_aborted;
            break;
        }
    }
}

void AsioSocket::check_deadline()
{
    if (m_impl->deadline.expiry() <= asio::steady_timer::clock_type::now()) {
        error_code ignored;
        m_impl->lowest().close(ignored);
        // Reported by the operation once it has released the lock.
        m_timedOut = true;
        m_impl->deadline.expires_at(asio::steady_timer::time_point::max());
    }
    m_impl->deadline.async_wait([this](const error_code&) { check_deadline(); });
}

void AsioSocket::report(const std::string& reason)
{
    if (AsioSocketDelegate* delegate = m_delegate.load())
        delegate->onSocketDisconnect(reason);
}

void AsioSocket::reportTimeout()
{
    if (m_timedOut.exchange(false))
        report("operation time out");
}

bool AsioSocket::connectToHost(const char* host, int port, boost::posix_time::time_duration limit)
{
    if (port <= 0 || port > 65535)
        throw boost::system::system_error(make_error_code(boost::system::errc::invalid_argument), "port");
    const asio::ip::address address = asio::ip::make_address(host ? host : "");

    error_code result = asio::error::would_block;
    {
        std::lock_guard<std::mutex> refusal(m_refusalLock);
        m_certificateRefusal.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_operationMutex);
        m_timedOut = false;
        m_impl->decrypted.clear();
        m_impl->decryptedStart = 0;
        setDeadline(limit);
        m_impl->lowest().async_connect(tcp::endpoint(address, static_cast<unsigned short>(port)),
                                       [&result](const error_code& error) { result = error; });
        runUntilDone(result);
    }
    if (result) {
        m_connected = false;
        if (m_timedOut)
            reportTimeout();
        else if (result != asio::error::operation_aborted)
            report(result.message());
        return false;
    }
    if (!m_impl->lowest().is_open()) {
        m_connected = false;
        m_timedOut = false;
        report("Failed to connect");
        return false;
    }
    if (!handshake()) {
        m_connected = false;
        {
            std::lock_guard<std::mutex> lock(m_operationMutex);
            error_code ignored;
            m_impl->lowest().close(ignored);
        }
        // A handshake that ran out of time is reported once, as a time-out.
        if (m_timedOut)
            reportTimeout();
        else
            report("handshake fail");
        return false;
    }
    m_connected = true;
    if (AsioSocketDelegate* delegate = m_delegate.load())
        delegate->onSocketConnect();
    return true;
}

bool AsioSocket::handshake()
{
    if (!m_tls)
        return true;
    std::lock_guard<std::mutex> lock(m_operationMutex);
    error_code result = asio::error::would_block;
    setDeadline(boost::posix_time::seconds(HANDSHAKE_TIMEOUT_SECONDS));
    m_impl->tls->async_handshake(asio::ssl::stream_base::client,
                                 [&result](const error_code& error) { result = error; });
    runUntilDone(result);
    return !result;
}

// Moves the whole buffer in one direction on the TLS or the plain stream;
// start(stream, onDone) begins the asynchronous read or write.
template <typename Start>
int AsioSocket::transferAll(int length, boost::posix_time::time_duration limit, Start start)
{
    error_code result = asio::error::would_block;
    {
        std::lock_guard<std::mutex> lock(m_operationMutex);
        setDeadline(limit);
        const auto onDone = [&result](const error_code& error, size_t) { result = error; };
        if (m_tls)
            start(*m_impl->tls, onDone);
        else
            start(*m_impl->plain, onDone);
        runUntilDone(result);
    }
    reportTimeout();
    if (!result)
        return length;
    handleErrorIfOccured(result);
    return -1;
}

int AsioSocket::sendData(const char* data, int length, int, boost::posix_time::time_duration limit)
{
    if (length < 0 || (data == nullptr && length > 0))
        return -1;
    const auto buffer = asio::buffer(data, static_cast<size_t>(length));
    return transferAll(length, limit,
                       [&buffer](auto& stream, const auto& onDone) { asio::async_write(stream, buffer, onDone); });
}

int AsioSocket::readData(char* data, int length, int, boost::posix_time::time_duration limit)
{
    if (length < 0 || (data == nullptr && length > 0))
        return -1;
    size_t taken = 0;
    {
        std::lock_guard<std::mutex> lock(m_operationMutex);
        taken = m_impl->takeBuffered(data, static_cast<size_t>(length));
    }
    if (taken == static_cast<size_t>(length))
        return length;
    const auto buffer = asio::buffer(data + taken, static_cast<size_t>(length) - taken);
    const int rest = transferAll(static_cast<int>(buffer.size()), limit, [&buffer](auto& stream, const auto& onDone) {
        asio::async_read(stream, buffer, onDone);
    });
    return rest < 0 ? -1 : length;
}

// Decrypts, without waiting, whatever the TLS stream can deliver now: records
// still on the socket and ciphertext the stream already holds. Runs with the
// operation lock held and the socket open; a socket with nothing to give
// leaves error clear. An answer the stream must send while reading (a
// renegotiation) is a few bytes that the socket's send buffer takes at once.
void AsioSocket::decryptWithoutWaiting(error_code& error)
{
    Impl& impl = *m_impl;
    impl.lowest().non_blocking(true, error);
    if (error)
        return;
    if (impl.decryptedStart > 0) {
        const auto consumed = static_cast<std::ptrdiff_t>(impl.decryptedStart);
        impl.decrypted.erase(impl.decrypted.begin(), impl.decrypted.begin() + consumed);
        impl.decryptedStart = 0;
    }
    while (impl.decrypted.size() < PLAINTEXT_LIMIT) {
        const size_t start = impl.decrypted.size();
        impl.decrypted.resize(start + RECORD_PLAINTEXT);
        const size_t got = impl.tls->read_some(asio::buffer(impl.decrypted.data() + start, RECORD_PLAINTEXT), error);
        impl.decrypted.resize(start + got);
        if (error || got == 0)
            break;
    }
    error_code ignored;
    impl.lowest().non_blocking(false, ignored);
    if (error == asio::error::would_block || error == asio::error::try_again)
        error.clear();
}

int AsioSocket::getAvailableBytes()
{
    error_code error;
    size_t available = 0;
    {
        std::lock_guard<std::mutex> lock(m_operationMutex);
        if (m_tls && m_impl->lowest().is_open()) {
            decryptWithoutWaiting(error);
            available = m_impl->buffered();
        } else if (m_tls && m_impl->buffered() > 0) {
            available = m_impl->buffered();
        } else {
            available = m_impl->lowest().available(error);
        }
    }
    // Bytes decrypted before the stream failed stay readable.
    if (error)
        handleErrorIfOccured(error);
    return available > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(available);
}

void AsioSocket::abort()
{
    std::lock_guard<std::mutex> lock(m_operationMutex);
    error_code ignored;
    // Parks the deadline so that the cancelled wait does not count as expired.
    m_impl->deadline.expires_at(asio::steady_timer::time_point::max());
    m_impl->lowest().close(ignored);
}

void AsioSocket::disconnect(std::string reason)
{
    if (!m_connected.exchange(false))
        return;
    error_code closeError;
    {
        std::lock_guard<std::mutex> lock(m_operationMutex);
        error_code ignored;
        // No TLS close message: the TCP connection is simply shut down.
        if (m_impl->lowest().is_open())
            m_impl->lowest().shutdown(tcp::socket::shutdown_both, ignored);
        m_impl->lowest().close(closeError);
    }
    report(closeError ? closeError.message() : reason);
}

void AsioSocket::closeSocket()
{
    if (m_connected)
        disconnect(std::string());
}

std::string AsioSocket::remoteAddress()
{
    if (!m_connected)
        return std::string();
    std::lock_guard<std::mutex> lock(m_operationMutex);
    error_code error;
    const tcp::endpoint peer = m_impl->lowest().remote_endpoint(error);
    return error ? std::string() : peer.address().to_string();
}

bool AsioSocket::endsConnection(const error_code& error)
{
    namespace errc = boost::system::errc;
    return error == errc::bad_file_descriptor || error == errc::broken_pipe || error == errc::network_down ||
        error == errc::connection_aborted || error == errc::connection_reset;
}

bool AsioSocket::handleErrorIfOccured(const error_code& error)
{
    if (!error)
        return false;
    if (endsConnection(error))
        disconnect(error.message());
    return true;
}

namespace
{
// X.509's upper bound for a common name; a longer name, or a whole subject
// without one, is cut there so the reason stays one readable line.
constexpr size_t kMaxNameChars = 64;

// The common name of a certificate's subject or issuer, else the whole name,
// in UTF-8 with control characters replaced: the name goes into a notice and
// a log line.
std::string shownName(X509_NAME* x509Name)
{
    std::string name;
    const int at = x509Name ? X509_NAME_get_index_by_NID(x509Name, NID_commonName, -1) : -1;
    if (at >= 0) {
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(x509Name, at)));
        if (length > 0)
            name.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
        OPENSSL_free(utf8);
    } else if (x509Name) {
        char line[256] = {0};
        X509_NAME_oneline(x509Name, line, sizeof line);
        name = line;
    }
    std::string shown;
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        const bool continuation = (byte & 0xC0) == 0x80;
        if (!continuation && ++chars > kMaxNameChars) {
            shown += "\u2026";
            break;
        }
        shown += byte < 0x20 || byte == 0x7F ? '?' : name[i];
    }
    return shown.empty() ? std::string("without a name") : shown;
}

std::string subjectName(X509* certificate)
{
    return shownName(certificate ? X509_get_subject_name(certificate) : nullptr);
}
} // namespace

std::string AsioSocket::refusalReason(int error, int depth, const std::string& receiver, const std::string& authority)
{
    // The presenter knows the receiver, not its chain: the words start from
    // the receiver's certificate, then name the authority that is not
    // trusted, or whose own certificate failed.
    const std::string own = "the receiver's certificate, " + receiver + ", ";
    switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return own + "is signed by itself, not by a trusted authority";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return own + "is signed by an authority that is not trusted (" + authority + ")";
    default:
        break;
    }
    const std::string whose =
        depth == 0 ? own : own + "is signed by an authority whose certificate, " + authority + ", ";
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return whose + "has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return whose + "is not valid yet";
    default:
        // The library's own words for the rarer ones.
        return whose + "is refused: " + X509_verify_cert_error_string(error);
    }
}

bool AsioSocket::verify_certificate(bool preverified, asio::ssl::verify_context& context)
{
    X509_STORE_CTX* store = context.native_handle();
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    char subject[256] = {0};
    if (certificate)
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
    ICLoggerModel::smfGetInstance()->mpLogFrom("unifiedprotocol", ICLoggerModel::LogDebug, "Verifying %s", subject);
    if (!preverified) {
        // At the receiver's own certificate the authority is the one it names
        // as its issuer; higher up, the chain's certificate the verifier
        // stopped at.
        const int depth = X509_STORE_CTX_get_error_depth(store);
        const std::string authority = depth == 0 ? shownName(certificate ? X509_get_issuer_name(certificate) : nullptr)
                                                 : subjectName(certificate);
        const std::string reason = refusalReason(X509_STORE_CTX_get_error(store), depth,
                                                 subjectName(X509_STORE_CTX_get0_cert(store)), authority);
        std::lock_guard<std::mutex> lock(m_refusalLock);
        if (m_certificateRefusal.empty())
            m_certificateRefusal = reason;
    }
    return preverified;
}

std::string AsioSocket::certificateRefusal() const
{
    std::lock_guard<std::mutex> lock(m_refusalLock);
    return m_certificateRefusal;
}
