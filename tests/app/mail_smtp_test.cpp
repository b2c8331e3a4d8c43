/*
 * Tests SmtpClient over plain TCP against ScriptedSmtpServer. That server greets, answers each
 * command line through a Responder, and records the lines and the DATA body. byPrefix turns a
 * prefix table into a Responder. Client sets short time-outs and appends every smtpError signal in
 * order, so each test can compare the exact error sequence. The cases cover where a multi-line
 * reply ends, how refusals and time-outs map to errors, AUTH on an unencrypted link, envelope
 * commands and dot-stuffing, stopping at the first refusal, and a stalled body write.
 */
#include "ScriptedSmtpServer.h"

#include "app/mail/EmailAddress.h"
#include "app/mail/MimeAttachment.h"
#include "app/mail/MimeMessage.h"
#include "app/mail/MimeText.h"
#include "app/mail/SmtpClient.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

// Answers by command prefix; unknown commands get 250.
ScriptedSmtpServer::Responder byPrefix(std::vector<std::pair<std::string, std::string>> table)
{
    // The table is captured by value because the lambda outlives this call. Rows are tried in
    // order and the first whose key starts the line wins. An empty answer sends nothing back. DATA
    // defaults to 354 so the body can follow.
    return [table](const std::string& line) -> std::string {
        for (const auto& row : table) {
            if (line.compare(0, row.first.size(), row.first) == 0)
                return row.second;
        }
        if (line == "DATA")
            return "354 go ahead\r\n";
        return "250 ok\r\n";
    };
}

struct Client
{
    // PlainTcp means no TLS at all. The 300 ms response and send time-outs keep the time-out cases
    // short.
    explicit Client(int port) : smtp(QStringLiteral("127.0.0.1"), port, SmtpClient::PlainTcp)
    {
        smtp.setConnectionTimeout(2000);
        smtp.setResponseTimeout(300);
        smtp.setSendMessageTimeout(300);
        // The lambda keeps this, so a Client must stay where it was built while the socket can
        // still emit errors.
        QObject::connect(&smtp, &SmtpClient::smtpError, [this](SmtpClient::SmtpError e) { errors.push_back(e); });
    }
    SmtpClient smtp;
    std::vector<SmtpClient::SmtpError> errors;
};

bool contains(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const auto& l : lines) {
        // Matches when the line starts with prefix; a line shorter than prefix only compares the
        // characters it has.
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

} // namespace

// A reply ends at a line whose code is followed by a space, by nothing, or by a bare LF instead of
// CRLF. Only that final line stays as the response text, and none of these cases counts as an
// error.
TEST(SmtpClient, ReplyEndsAtBlankOrBareCode)
{
    struct Case
    {
        const char* name;
        std::string ehloReply;
        QString finalText;
    } cases[] = {
        {"continuations", "250-fake greets you\r\n250-8BITMIME\r\n250 SIZE 1000\r\n",
         QStringLiteral("250 SIZE 1000\r\n")},
        {"bare code", "250\r\n", QStringLiteral("250\r\n")},
        {"bare LF", "250-a\n250 b\n", QStringLiteral("250 b\n")},
        {"code only then blank", "250-a\r\n250 \r\n", QStringLiteral("250 \r\n")},
    };
    for (const Case& c : cases) {
        ScriptedSmtpServer server("220 fake\r\n", byPrefix({{"EHLO", c.ehloReply}}));
        Client client(server.port());
        EXPECT_TRUE(client.smtp.connectToHost()) << c.name;
        EXPECT_EQ(client.smtp.getResponseCode(), 250) << c.name;
        EXPECT_EQ(client.smtp.getResponseText(), c.finalText) << c.name;
        EXPECT_TRUE(client.errors.empty()) << c.name;
    }
}

TEST(SmtpClient, FailedRepliesAndTimeOutsGiveTheirErrors)
{
    using E = SmtpClient::SmtpError;
    struct Case
    {
        const char* name;
        std::string greeting;
        std::string ehloReply;
        std::vector<E> errors;
    } cases[] = {
        {"silent greeting", "", "", {SmtpClient::ReplyTimeoutError}},
        {"refused greeting", "554 go away\r\n", "", {SmtpClient::PermanentReplyError, SmtpClient::ServerReplyError}},
        {"busy on EHLO", "220 hi\r\n", "421 busy\r\n", {SmtpClient::ServerReplyError, SmtpClient::ServerReplyError}},
        {"continuation never ends", "220 hi\r\n", "250-a\r\n", {SmtpClient::ReplyTimeoutError}},
        {"line too long", "220 " + std::string(5000, 'x') + "\r\n", "", {SmtpClient::ServerReplyError}},
    };
    for (const Case& c : cases) {
        ScriptedSmtpServer server(c.greeting, byPrefix({{"EHLO", c.ehloReply}}));
        Client client(server.port());
        EXPECT_FALSE(client.smtp.connectToHost()) << c.name;
        EXPECT_EQ(client.errors, c.errors) << c.name;
    }

    // A server that never completes the handshake of an implicit-TLS connection.
    ScriptedSmtpServer silent("", byPrefix({}));
    Client tls(silent.port());
    // The peer never completes the TLS handshake, so the 300 ms connect time-out fires and
    // ConnectTimeoutError is the only error.
    tls.smtp.setConnectionType(SmtpClient::ImplicitSsl);
    tls.smtp.setConnectionTimeout(300);
    EXPECT_FALSE(tls.smtp.connectToHost());
    EXPECT_EQ(tls.errors, std::vector<E>{SmtpClient::ConnectTimeoutError});
}

TEST(SmtpClient, AuthIsRefusedWithoutEncryption)
{
    ScriptedSmtpServer server("220 hi\r\n", byPrefix({{"AUTH", "235 welcome\r\n"}}));
    Client client(server.port());
    ASSERT_TRUE(client.smtp.connectToHost());
    // The server would accept AUTH with 235, but on an unencrypted link the client refuses both
    // mechanisms. Each refusal adds one AuthenticationError.
    EXPECT_FALSE(client.smtp.login(QStringLiteral("user"), QStringLiteral("secret"), SmtpClient::PlainAuth));
    EXPECT_FALSE(client.smtp.login(QStringLiteral("user"), QStringLiteral("secret"), SmtpClient::LoginAuth));
    EXPECT_EQ(client.errors,
              (std::vector<SmtpClient::SmtpError>{SmtpClient::AuthenticationError, SmtpClient::AuthenticationError}));
    client.smtp.quit();
    // Waiting for two lines makes sure QUIT has arrived. Only EHLO and QUIT were sent, so no AUTH
    // reached the server.
    ASSERT_TRUE(server.waitForLines(2));
    const auto lines = server.lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"EHLO localhost", "QUIT"}));
}

TEST(SmtpClient, EnvelopeCommandsAndDotStuffing)
{
    ScriptedSmtpServer server("220 hi\r\n", byPrefix({{".", "250 queued\r\n"}}));
    Client client(server.port());
    ASSERT_TRUE(client.smtp.connectToHost());

    MimeMessage message(true);
    message.setSender(new EmailAddress(QStringLiteral("me@example.org")));
    message.addRecipient(new EmailAddress(QStringLiteral("to@example.org")), MimeMessage::To);
    message.addRecipient(new EmailAddress(QStringLiteral("cc@example.org")), MimeMessage::Cc);
    message.addRecipient(new EmailAddress(QStringLiteral("bcc@example.org")), MimeMessage::Bcc);
    // The body holds a line starting with '.', a lone '.', and a line reading RSET. None of them
    // may end the data or reach the server as a command.
    MimeText text(QStringLiteral(".first\r\n.\r\nRSET\r\n"));
    message.addPart(&text);
    EXPECT_TRUE(client.smtp.sendMail(message));

    const auto lines = server.lines();
    // To and Cc go out as "RCPT TO:<", while MAIL FROM and the Bcc recipient have a space before
    // '<'. The Bcc address still gets its own RCPT. The lone "." is the real end of the data.
    const std::vector<std::string> expected{"EHLO localhost",
                                            "MAIL FROM: <me@example.org>",
                                            "RCPT TO:<to@example.org>",
                                            "RCPT TO:<cc@example.org>",
                                            "RCPT TO: <bcc@example.org>",
                                            "DATA",
                                            "."};
    EXPECT_EQ(lines, expected);
    const std::string data = server.data();
    // Dot-stuffing doubled each leading period, so the body was sent as "..first" and ".."; RSET
    // stays inside the data.
    EXPECT_NE(data.find("\r\n..first\r\n..\r\nRSET\r\n"), std::string::npos) << data;
}

TEST(SmtpClient, SendMailStopsAtTheFirstRefusal)
{
    ScriptedSmtpServer server("220 hi\r\n", byPrefix({{"RCPT", "550 no such user\r\n"}}));
    Client client(server.port());
    ASSERT_TRUE(client.smtp.connectToHost());
    MimeMessage message(true);
    message.setSender(new EmailAddress(QStringLiteral("me@example.org")));
    message.addRecipient(new EmailAddress(QStringLiteral("x@example.org")), MimeMessage::Bcc);
    // The first RCPT is refused with 550. sendMail stops there without sending DATA, and the only
    // error is permanent.
    EXPECT_FALSE(client.smtp.sendMail(message));
    EXPECT_FALSE(contains(server.lines(), "DATA"));
    EXPECT_EQ(client.errors, std::vector<SmtpClient::SmtpError>{SmtpClient::PermanentReplyError});

    // A line break in an address would smuggle a command of its own.
    MimeMessage smuggled(true);
    smuggled.setSender(new EmailAddress(QStringLiteral("me@example.org>\r\nRSET")));
    // A CR LF inside the sender address makes sendMail give false, and no RSET line reaches the
    // server.
    EXPECT_FALSE(client.smtp.sendMail(smuggled));
    EXPECT_FALSE(contains(server.lines(), "RSET"));
}

TEST(SmtpClient, StalledDataWriteTimesOut)
{
    ScriptedSmtpServer server("220 hi\r\n", byPrefix({}));
    // After DATA the server stops reading, so the client's writes fill the socket buffers and
    // stall.
    server.setStallAfterData(true);
    Client client(server.port());
    ASSERT_TRUE(client.smtp.connectToHost());
    MimeMessage message(true);
    message.setSender(new EmailAddress(QStringLiteral("me@example.org")));
    message.addRecipient(new EmailAddress(QStringLiteral("to@example.org")), MimeMessage::To);
    // Far more than the socket buffers hold (the fake's small receive buffer,
    // up to 4 MiB sent on this machine), so the write cannot complete.
    MimeAttachment big(QByteArray(16 * 1024 * 1024, 'z'), QStringLiteral("big.bin"));
    message.addPart(&big);
    // 16 MiB, more once base64-encoded, cannot drain within the 300 ms send time-out, so
    // SendTimeoutError is the only error.
    EXPECT_FALSE(client.smtp.sendMail(message));
    EXPECT_EQ(client.errors, std::vector<SmtpClient::SmtpError>{SmtpClient::SendTimeoutError});
}
