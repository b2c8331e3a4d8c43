/*
 * Checks that LogReportMail sends a log file as a base64 attachment over real TLS connections. The
 * server is a Python fake SMTP server started as a child process. It uses a CA and server
 * certificate that openssl makes once and the whole test program shares. Each fixture writes a
 * 41-line log into its own temporary directory, and each test reads back what the fake stored for
 * the first accepted message: the MIME text in "<out>.1" and the envelope in "<out>.1.env".
 * ScriptedSmtpServer covers the cases that need no TLS: incomplete settings and a silent peer. The
 * last test drives the same sending path through Controller's settings store. TestPki::instance
 * must report ok before any FakeSmtp or settingsFor call relies on its files.
 */
#include "ScriptedSmtpServer.h"

#include "app/Controller.h"
#include "app/mail/LogReportMail.h"
#include "app/mail/MailSettings.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace
{

// Runs openssl in dir and forwards its stderr to the test's stderr, so a failed step shows why. It
// returns true only if the process finished within 30 s, did not crash and exited with 0. If the
// binary cannot start, waitForFinished returns false, so that case gives false too.
bool run(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A test CA and a server certificate for 127.0.0.1 (and "localhost") signed by it, made
// once per test program.
class TestPki
{
public:
    // The function-local static builds the keys and certificates on the first call, so the openssl
    // runs happen at most once per test program. Every later fixture and FakeSmtp reuses the same
    // files until the temporary directory is removed at program exit.
    static TestPki& instance()
    {
        static TestPki pki;
        return pki;
    }
    // Only joins name onto the temporary directory; it does not check that the file exists, so
    // callers rely on ok().
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    bool ok() const { return m_ok; }

private:
    TestPki()
    {
        const QString d = m_dir.path();
        QFile ext(path("ext.cnf"));
        m_ok = ext.open(QIODevice::WriteOnly) && ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") > 0;
        ext.close();
        // Options shared by both key requests: a new P-256 EC key written unencrypted (-nodes).
        // The fake server and the signing step can then read the keys without a passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // Three steps chained with &&, so the first failure skips the rest and leaves m_ok false.
        // The steps are: a self-signed CA marked CA:TRUE with keyCertSign, then a server key and
        // signing request for CN localhost, then the CA signs that request with the extension
        // file. Two days of validity covers one run. -CAcreateserial writes the serial file that
        // x509 needs beside ca.pem.
        m_ok = m_ok &&
            run(d,
                QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                QStringLiteral("-subj"), QStringLiteral("/CN=Veylis Test CA"),
                                QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign")}) &&
            run(d,
                QStringList{QStringLiteral("req")} + ec +
                    QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                QStringLiteral("/CN=localhost")}) &&
            run(d,
                {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                 QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                 QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("ext.cnf")});
    }
    // Declared before m_ok and built before the constructor body runs, so path() already works
    // inside it.
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// The local mail server of tools/fakesmtp, one per test.
class FakeSmtp
{
public:
    // Starts fakesmtp.py with the shared certificate and key, a TLS mode of "implicit" or
    // "starttls", the account that settingsFor also uses, and outBase as the file prefix for
    // received mail. It then blocks until a whole first line is on stdout, or until 20 s pass with
    // nothing to read.
    FakeSmtp(const QString& tls, const QString& outBase)
    {
        TestPki& pki = TestPki::instance();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QString::fromStdString(testpaths::sourceDir() + "/tools/fakesmtp/fakesmtp.py"),
                         QStringLiteral("--tls"), tls, QStringLiteral("--cert"), pki.path("server.pem"),
                         QStringLiteral("--key"), pki.path("server.key"), QStringLiteral("--user"),
                         QStringLiteral("reporter"), QStringLiteral("--password"), QStringLiteral("s3cret"),
                         QStringLiteral("--out"), outBase});
        QByteArray first;
        while (!first.contains('\n') && m_process.waitForReadyRead(20000))
            first += m_process.readAllStandardOutput();
        // Only a first line of the form "PORT <n>" sets the port. A failed start, other output, or
        // a malformed number (toInt gives 0) leaves m_port at 0, and every test rejects that with
        // ASSERT_GT before connecting.
        if (first.startsWith("PORT "))
            m_port = first.mid(5).trimmed().toInt();
    }
    // The child is killed rather than asked to quit. Waiting for it to finish reaps it before the
    // next server starts; the first test, for one, starts a second server in its next loop pass.
    ~FakeSmtp()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

// The server is named by its address, which its certificate carries: a name
// would go through the toolkit's look-up thread, whose hand-over the thread
// checker cannot see.
MailSettings settingsFor(int port, bool startTls)
{
    // The user and password must match the arguments FakeSmtp passes to the fake. caFile names the
    // test CA, so the client can verify server.pem.
    MailSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.startTls = startTls;
    s.user = QStringLiteral("reporter");
    s.password = QStringLiteral("s3cret");
    s.from = QStringLiteral("reporter@example.org");
    s.to = QStringLiteral("support@example.org");
    s.caFile = TestPki::instance().path("ca.pem");
    return s;
}

// Returns an empty array when the file cannot be opened, so a message that never arrived shows up
// as a failed comparison rather than an error.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LogReportMailTest : public ::testing::Test
{
protected:
    // Fails the test at once if the certificates could not be made, since every FakeSmtp needs
    // them.
    void SetUp() override
    {
        ASSERT_TRUE(TestPki::instance().ok());
        m_log = m_dir.filePath(QStringLiteral("log.dat"));
        QFile log(m_log);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        // Writes 40 numbered lines; arg(i, 2, 10, '0') pads both %1 places, so i = 7 gives "07".
        // The last line starts with a period, and the decoded attachment must still equal the
        // bytes read back into m_logBytes.
        for (int i = 0; i < 40; ++i)
            log.write(QStringLiteral("[26-12-12 10:00:%1:000][I] [APP] line %1 of the log\n")
                          .arg(i, 2, 10, QLatin1Char('0'))
                          .toUtf8());
        log.write(".a line that starts with a period\n");
        log.close();
        m_logBytes = readAll(m_log);
        // A base name only; each test adds its own suffix, and the fake appends ".1" and ".1.env".
        m_out = m_dir.filePath(QStringLiteral("msg"));
    }

    QTemporaryDir m_dir;
    QString m_log;
    QByteArray m_logBytes;
    QString m_out;
};

} // namespace

TEST_F(LogReportMailTest, DeliversTheLogOverImplicitTlsAndStartTls)
{
    // Tries implicit TLS first, then STARTTLS. Each pass has its own server and a suffixed out
    // base, so one mode's ".1" file is never read as the other's.
    for (const bool startTls : {false, true}) {
        const QString out = m_out + (startTls ? QStringLiteral("-starttls") : QStringLiteral("-ssl"));
        FakeSmtp server(startTls ? QStringLiteral("starttls") : QStringLiteral("implicit"), out);
        ASSERT_GT(server.port(), 0);
        LogReportMail mail(settingsFor(server.port(), startTls), m_log);
        ASSERT_TRUE(mail.send()) << (startTls ? "STARTTLS" : "implicit TLS");

        const QString received = QString::fromUtf8(readAll(out + QStringLiteral(".1")));
        // The whole message must match, from ^ to $. Group 1 is the 32-hex-digit boundary, and
        // each \1 requires the same boundary on every delimiter line and on the closing line.
        // Group 2 is the base64 body: full 76-character lines ending in CRLF, then a last line of
        // 1 to 76 characters that may hold '=' padding. The Date value may be any text.
        const QRegularExpression layout(QStringLiteral("^From: <reporter@example.org>\r\n"
                                                       "To: <support@example.org>\r\n"
                                                       "Subject: The Log Report of OvalisClient\r\n"
                                                       "MIME-Version: 1.0\r\n"
                                                       "Date: [^\r\n]+\r\n"
                                                       "Content-Type: multipart/related; boundary=([0-9a-f]{32})\r\n"
                                                       "Content-Transfer-Encoding: 8bit\r\n"
                                                       "\r\n"
                                                       "--\\1\r\n"
                                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                                       "Content-Transfer-Encoding: 8bit\r\n"
                                                       "\r\n"
                                                       "Hi!\n This is an email with some attachments.\r\n"
                                                       "--\\1\r\n"
                                                       "Content-Type: text/plain; name=\"log.dat\"\r\n"
                                                       "Content-Transfer-Encoding: base64\r\n"
                                                       "Content-disposition: attachment\r\n"
                                                       "\r\n"
                                                       "((?:[A-Za-z0-9+/]{76}\r\n)*[A-Za-z0-9+/=]{1,76})\r\n"
                                                       "--\\1--\r\n"
                                                       "\r\n$"));
        const QRegularExpressionMatch match = layout.match(received);
        ASSERT_TRUE(match.hasMatch()) << qPrintable(received);
        // Drops the folding CRLFs before decoding, so the result can be compared byte for byte
        // with the log written in SetUp.
        EXPECT_EQ(QByteArray::fromBase64(match.captured(2).remove(QStringLiteral("\r\n")).toLatin1()), m_logBytes);
        // The envelope file records the MAIL FROM and each RCPT TO; here exactly one recipient is
        // expected.
        EXPECT_EQ(readAll(out + QStringLiteral(".1.env")),
                  QByteArray("FROM reporter@example.org\nTO support@example.org\n"));
    }
}

// Both failures run against the same implicit-TLS server. With a wrong password the account is
// refused. With caFile cleared the test CA is not offered, so the server certificate is expected
// to fail verification.
TEST_F(LogReportMailTest, RefusedAccountOrUntrustedServerSendsNothing)
{
    FakeSmtp server(QStringLiteral("implicit"), m_out);
    ASSERT_GT(server.port(), 0);

    MailSettings wrongPassword = settingsFor(server.port(), false);
    wrongPassword.password = QStringLiteral("guess");
    EXPECT_FALSE(LogReportMail(wrongPassword, m_log).send());

    MailSettings untrusted = settingsFor(server.port(), false);
    untrusted.caFile.clear();
    EXPECT_FALSE(LogReportMail(untrusted, m_log).send());

    // No ".1" file means neither attempt got a message through to the fake.
    EXPECT_FALSE(QFile::exists(m_out + QStringLiteral(".1")));
}

TEST_F(LogReportMailTest, IncompleteAccountNeverConnects)
{
    // Greets and answers 250 to every line while recording each one. It only shows whether
    // anything connected and spoke.
    ScriptedSmtpServer server("220 hi\r\n", [](const std::string&) { return std::string("250 ok\r\n"); });
    // No from key is given, and the security value is upper case; the Controller test later uses
    // lower case.
    const QVariantMap complete{
        {MailSettings::kHostKey, QStringLiteral("127.0.0.1")},    {MailSettings::kPortKey, server.port()},
        {MailSettings::kSecurityKey, QStringLiteral("STARTTLS")}, {MailSettings::kUserKey, QStringLiteral("u")},
        {MailSettings::kPasswordKey, QStringLiteral("p")},        {MailSettings::kToKey, QStringLiteral("t@x")},
    };
    // read asks for each key through the callback; a missing key yields an invalid QVariant from
    // value().
    const MailSettings read = MailSettings::read([&](const QString& key) { return complete.value(key); });
    EXPECT_TRUE(read.isComplete());
    EXPECT_TRUE(read.startTls);
    // With no from key, read falls back to the user name.
    EXPECT_EQ(read.from, QStringLiteral("u"));

    // Takes out one required key at a time; each such set must count as incomplete and send must
    // give false.
    for (const QString& missing :
         {MailSettings::kHostKey, MailSettings::kUserKey, MailSettings::kPasswordKey, MailSettings::kToKey}) {
        QVariantMap values = complete;
        values.remove(missing);
        const MailSettings s = MailSettings::read([&](const QString& key) { return values.value(key); });
        EXPECT_FALSE(s.isComplete()) << qPrintable(missing);
        EXPECT_FALSE(LogReportMail(s, m_log).send()) << qPrintable(missing);
    }
    // The server recorded no command line in any of the four attempts, so an incomplete account
    // makes send give up before talking SMTP.
    EXPECT_TRUE(server.lines().empty());
}

TEST_F(LogReportMailTest, UnreachableServerGivesFalse)
{
    // Accepts and then says nothing: the greeting never comes.
    ScriptedSmtpServer server("", [](const std::string&) { return std::string(); });
    // With startTls on and no greeting ever sent, the client waits for the greeting and never
    // reaches STARTTLS.
    MailSettings s = settingsFor(server.port(), true);
    s.host = QStringLiteral("127.0.0.1");
    LogReportMail mail(s, m_log);
    // Shortens the client's waits so the failure comes quickly instead of after the default
    // time-outs.
    mail.setTimeouts(500, 300, 300);
    EXPECT_FALSE(mail.send());
}

TEST_F(LogReportMailTest, ControllerMailsThroughTheAccountInItsSettings)
{
    FakeSmtp server(QStringLiteral("starttls"), m_out);
    ASSERT_GT(server.port(), 0);
    const QString base = m_dir.filePath(QStringLiteral("ctrl"));
    Controller::Paths paths{base + QStringLiteral("/settings.ini"), base + QStringLiteral("/code"),
                            base + QStringLiteral("/data"), base + QStringLiteral("/config"),
                            base + QStringLiteral("/share")};
    // Built with no account set up, so the first sendLogByEmail must give false.
    Controller controller(nullptr, false, paths);
    EXPECT_FALSE(controller.sendLogByEmail());

    // Stores the account one key at a time through the Controller; the port goes in as an int.
    controller.setSettingsValue(MailSettings::kHostKey, QStringLiteral("127.0.0.1"));
    controller.setSettingsValue(MailSettings::kPortKey, server.port());
    controller.setSettingsValue(MailSettings::kSecurityKey, QStringLiteral("starttls"));
    controller.setSettingsValue(MailSettings::kUserKey, QStringLiteral("reporter"));
    controller.setSettingsValue(MailSettings::kPasswordKey, QStringLiteral("s3cret"));
    controller.setSettingsValue(MailSettings::kToKey, QStringLiteral("support@example.org"));
    controller.setSettingsValue(MailSettings::kCaFileKey, TestPki::instance().path("ca.pem"));

    // The password stays out of the settings file and never comes back in the clear.
    EXPECT_FALSE(readAll(paths.settingsFile).contains("s3cret"));
    // Reading the password back gives a mask, never the stored value.
    EXPECT_EQ(controller.getSettingsValue(MailSettings::kPasswordKey).toString(), QStringLiteral("***"));
    const QString passwordFile = base + QStringLiteral("/mail-password");
    // The password is kept in its own file next to the settings; group and others must have no
    // read bits on it.
    EXPECT_EQ(QFile::permissions(passwordFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    EXPECT_TRUE(controller.sendLogByEmail());
    // No from key was set, so the envelope sender is the user name, as
    // IncompleteAccountNeverConnects shows for MailSettings::read.
    EXPECT_EQ(readAll(m_out + QStringLiteral(".1.env")), QByteArray("FROM reporter\nTO support@example.org\n"));
}
