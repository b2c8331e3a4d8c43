/*
 * Runs an HTTPS server on loopback that answers each request line from a table of bodies set by
 * path, shaping each reply as whole, chunked, 404 or cut short. LoopbackIdentity makes a fresh EC
 * key and a self-signed certificate. The server turns them into a QSslCertificate and a QSslKey
 * and gives both to every accepted socket before it starts server-side TLS. Each socket's bytes
 * collect in m_requests until a blank line ends a head, so several requests sent on one connection
 * are answered in order. A connection closes after a cut-short reply, when the peer disconnects,
 * or when more than 8192 bytes pile up without a complete head.
 */
#pragma once

// The update server for the replies harness: HTTPS on loopback, on the
// program's own event loop (no thread, so an input's answers come in the
// order the client asks for them). It serves fixed bodies by path in one of
// a few shapes and keeps connections open between requests, so a check and
// its download cost one handshake.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QHostAddress>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <memory>

// A key and a self-signed certificate for 127.0.0.1, as PEM.
struct LoopbackIdentity
{
    QByteArray keyPem;
    QByteArray certPem;

    LoopbackIdentity()
    {
        // EVP_EC_gen makes a key on the P-256 curve. The unique_ptrs free the key and the
        // certificate when the constructor returns, after both have been written out as PEM.
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        // Version value 2 means X.509 v3, which the extensions added below require.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // The certificate is valid from an hour ago, so a small clock difference does not reject
        // it, until thirty days from now.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer equals subject: the certificate signs itself.
        X509_set_issuer_name(cert.get(), name);
        X509_set_pubkey(cert.get(), key.get());
        X509V3_CTX ctx;
        // The extension context names this certificate as both issuer and subject, as a
        // self-signed certificate needs.
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        for (const auto& [nid, value] :
             {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"}, {NID_basic_constraints, "CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(cert.get(), extension, -1);
            X509_EXTENSION_free(extension);
        }
        // Signing comes after every field and extension is set; anything changed later would not
        // be covered by the signature.
        X509_sign(cert.get(), key.get(), EVP_sha256());
        keyPem =
            pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
        certPem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); });
    }

    template <typename Write>
    static QByteArray pem(Write write)
    {
        // A memory BIO collects what write produces. BIO_get_mem_data gives a pointer into it and
        // its length, and the bytes are copied into the QByteArray before the BIO is freed.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        write(bio.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        return QByteArray(data, int(size));
    }
};

class UpdateCheckServer : public QTcpServer
{
public:
    enum Shape {
        Whole, // 200 with its length
        Chunked, // 200 in chunks of a kilobyte, each sent on its own
        NotFound, // 404 carrying the body
        CutShort, // 200 announcing one byte more than it sends, then closed
    };
    struct Resource
    {
        QByteArray body;
        Shape shape = Whole;
    };

    explicit UpdateCheckServer(const LoopbackIdentity& identity)
        : m_cert(identity.certPem, QSsl::Pem), m_key(identity.keyPem, QSsl::Ec, QSsl::Pem)
    {
        // Port 0 lets the system pick a free port, which a caller reads back from serverPort().
        listen(QHostAddress::LocalHost, 0);
    }

    void set(const QByteArray& path, Resource resource) { m_resources[path] = std::move(resource); }
    // Connections the server still holds.
    int open() const { return findChildren<QSslSocket*>().size(); }

protected:
    void incomingConnection(qintptr fd) override
    {
        // The socket is parented to the server, so open() counts it and the server deletes it if
        // it is still alive.
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_cert);
        socket->setPrivateKey(m_key);
        // The socket itself is the context object, so this connection goes away when the socket is
        // deleted.
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] { onRequest(socket); });
        // A disconnected socket's partial request is dropped, and the socket is deleted later
        // rather than inside its own signal.
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            m_requests.remove(socket);
            socket->deleteLater();
        });
        // TLS starts here; after that, readyRead delivers only decrypted bytes.
        socket->startServerEncryption();
    }

private:
    void onRequest(QSslSocket* socket)
    {
        // operator[] creates an empty buffer the first time a socket is seen. Bytes carry over
        // between readyRead calls until a head is complete.
        QByteArray& request = m_requests[socket];
        request += socket->readAll();
        // Each pass handles one complete head. Example: for a buffer holding "GET /a
        // HTTP/1.1\r\nHost: x\r\n\r\nGET /b", /a is answered and "GET /b" is kept for a later
        // read.
        for (int end; (end = request.indexOf("\r\n\r\n")) >= 0;) {
            // Only the request line is used, and its second word is the path. A request body is
            // not skipped, so it would be read as the start of the next request.
            const QByteArray line = request.left(request.indexOf("\r\n"));
            request.remove(0, end + 4);
            const QList<QByteArray> words = line.split(' ');
            // An unknown path, or a line with fewer than two words, gets a default Resource: an
            // empty body with shape Whole, which is a 200 with Content-Length 0.
            const Resource resource = m_resources.value(words.size() > 1 ? words[1] : QByteArray());
            if (!answer(socket, resource)) {
                m_requests.remove(socket);
                socket->disconnectFromHost();
                return;
            }
        }
        // A buffer past 8192 bytes with no blank line is aborted instead of growing without limit.
        if (request.size() > 8192)
            socket->abort();
    }

    // Whether the connection stays open.
    static bool answer(QSslSocket* socket, const Resource& resource)
    {
        const QByteArray& body = resource.body;
        const QByteArray status = resource.shape == NotFound ? "404 Not Found" : "200 OK";
        // Each chunk is flushed on its own so the client can see it in a separate read. Example: a
        // 2500-byte body goes out as chunks of 1024, 1024 and 452 bytes, headed 400, 400 and 1c4
        // in hex.
        if (resource.shape == Chunked) {
            socket->write("HTTP/1.1 " + status + "\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (int at = 0; at < body.size(); at += kChunk) {
                const QByteArray piece = body.mid(at, kChunk);
                socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
                socket->flush();
            }
            socket->write("0\r\n\r\n");
            return true;
        }
        // CutShort announces one byte more than it sends. Returning false makes onRequest close
        // the connection, so the client sees the body end early.
        const int announced = body.size() + (resource.shape == CutShort ? 1 : 0);
        socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(announced) + "\r\n\r\n");
        socket->write(body);
        return resource.shape != CutShort;
    }

    static constexpr int kChunk = 1024;
    QSslCertificate m_cert;
    QSslKey m_key;
    QMap<QByteArray, Resource> m_resources;
    QMap<QSslSocket*, QByteArray> m_requests;
};
