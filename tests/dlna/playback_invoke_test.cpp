/*
 * Sends UPnP SOAP actions through DMRCP_InvokeAction to a scripted HTTP endpoint on loopback. It
 * checks what the callback receives, what reached the wire, and how the target's hooks are used.
 * Each target carries the web client created on the test's chain, the service type, the control
 * URL, and hooks that count reference adds, releases and device drops into an Outcome. Balanced
 * refs after each test show that every action releases what it took. The tests cover a normal
 * answer, a SOAP fault, a connection closed without an answer, an action re-sent from a failure
 * while the chain shuts down, and an unresolvable host name.
 */
#include "dlna/control/DMRCP_Invoke.h"
#include "dlna/upnp/ILibWebClient.h"
#include "support/ChainRunner.h"

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

const char kAvt[] = "urn:schemas-upnp-org:service:AVTransport:1";

// A control endpoint on loopback that answers each request with the next
// scripted reply ("" closes without answering) and keeps the requests.
class SoapEndpoint
{
public:
    // Binds to port 0 on loopback so the system picks a free port, which getsockname reads back.
    // Serving starts before the constructor returns.
    explicit SoapEndpoint(std::vector<std::string> replies) : m_replies(std::move(replies))
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listen, 4);
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~SoapEndpoint()
    {
        // Setting the flag lets Run leave its 50 ms poll loops before the join. The listening
        // socket is closed only after the thread has stopped using it.
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    int port() const { return m_port; }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    // Serves one connection per scripted reply and then returns, so connections beyond the script
    // are never accepted. With an empty script, nothing is accepted at all.
    void Run()
    {
        size_t next = 0;
        while (!m_stop && next < m_replies.size()) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept(m_listen, nullptr, nullptr);
            std::string request;
            char buffer[4096];
            while (!m_stop) {
                // Reads until the header end is seen and the body holds Content-Length bytes. 16
                // is the length of "Content-Length: ", and without that header the body is taken
                // as empty. A peer that closes early ends the read with whatever arrived.
                size_t headEnd = request.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    size_t at = request.find("Content-Length: ");
                    size_t length = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
                    if (request.size() >= headEnd + 4 + length)
                        break;
                }
                pollfd q{fd, POLLIN, 0};
                if (poll(&q, 1, 50) <= 0)
                    continue;
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // The request is stored under the lock because requests() reads the list from the
                // test thread.
                m_requests.push_back(request);
            }
            const std::string& reply = m_replies[next++];
            // An empty reply closes the connection unanswered. MSG_NOSIGNAL keeps a peer that has
            // already closed from raising SIGPIPE.
            if (!reply.empty())
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(fd);
        }
    }

    std::vector<std::string> m_replies;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

// Builds a complete response with Connection: close and an exact Content-Length; the reason phrase
// is arbitrary.
std::string Http(int status, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) +
        " X\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
}

std::string Envelope(const std::string& inner)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + inner +
        "</s:Body></s:Envelope>";
}

// Shared between the callback, which may run on another thread, and the test thread, so every
// field is read and written under the lock. refs returns to 0 once an action has finished with its
// target.
struct Outcome
{
    std::mutex lock;
    std::vector<int> errors;
    std::vector<std::vector<DMRCP_Value>> outputs;
    int drops = 0;
    int refs = 0;

    DMRCP_ResponseCallback callback()
    {
        return [this](int error, const std::vector<DMRCP_Value>& out) {
            std::lock_guard<std::mutex> guard(lock);
            errors.push_back(error);
            outputs.push_back(out);
        };
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return errors.size();
    }
};

class DlnaInvoke : public ::testing::Test
{
protected:
    // The hooks capture the outcome by reference, so it must outlive every action sent with this
    // target. isAnnounced reports true unless a test replaces it.
    DMRCP_InvokeTarget Target(int port, Outcome& outcome, const std::string& host = "127.0.0.1")
    {
        DMRCP_InvokeTarget target;
        target.client = client;
        target.serviceType = kAvt;
        target.controlURL = "http://" + host + ":" + std::to_string(port) + "/AVTransport/control";
        target.addRef = [&outcome] {
            std::lock_guard<std::mutex> g(outcome.lock);
            ++outcome.refs;
        };
        target.release = [&outcome] {
            std::lock_guard<std::mutex> g(outcome.lock);
            --outcome.refs;
        };
        target.isAnnounced = [] { return true; };
        target.dropDevice = [&outcome](int) {
            std::lock_guard<std::mutex> g(outcome.lock);
            ++outcome.drops;
        };
        return target;
    }

    // Declared before runner so that its nullptr initializer runs before the runner's callback
    // stores the client created on the chain.
    ILibWebClient* client = nullptr;
    ChainRunner runner{[this](ILibChain* chain) { client = ILibCreateWebClient(4, chain); }};
};

TEST_F(DlnaInvoke, AnswersFaultsAndTheRequestOnTheWire)
{
    const std::string positionBody =
        Envelope("<u:GetPositionInfoResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><Track>1</Track>"
                 "<TrackDuration>0:00:10</TrackDuration><TrackMetaData></TrackMetaData><TrackURI>http://h/a</TrackURI>"
                 "<RelTime>0:00:03</RelTime><AbsTime>0:00:03</AbsTime><RelCount>3</RelCount><AbsCount>3</AbsCount>"
                 "</u:GetPositionInfoResponse>");
    const std::string fault = Envelope("<s:Fault><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
                                       "<errorCode>701</errorCode></UPnPError></detail></s:Fault>");
    SoapEndpoint endpoint({Http(200, ""), Http(200, positionBody), Http(500, fault)});
    Outcome outcome;
    DMRCP_InvokeTarget target = Target(endpoint.port(), outcome);
    // Each action is sent only after the previous callback, so the endpoint sees them in order and
    // each one meets the next scripted reply.
    DMRCP_InvokeAction(target, *DMRCP_FindAction("AVTransport", "Play"),
                       {DMRCP_Value::Number(0), DMRCP_Value::Text("1")}, outcome.callback());
    ASSERT_TRUE(waitFor([&] { return outcome.count() == 1; }));
    DMRCP_InvokeAction(target, *DMRCP_FindAction("AVTransport", "GetPositionInfo"), {DMRCP_Value::Number(0)},
                       outcome.callback());
    ASSERT_TRUE(waitFor([&] { return outcome.count() == 2; }));
    DMRCP_InvokeAction(target, *DMRCP_FindAction("AVTransport", "Stop"), {DMRCP_Value::Number(0)}, outcome.callback());
    ASSERT_TRUE(waitFor([&] { return outcome.count() == 3; }));

    std::lock_guard<std::mutex> guard(outcome.lock);
    // The fault's UPnP errorCode 701 becomes the callback error. outputs[1][4] is RelTime, the
    // fifth output after Track, TrackDuration, TrackMetaData and TrackURI.
    EXPECT_EQ(outcome.errors, (std::vector<int>{0, 0, 701}));
    EXPECT_EQ(outcome.outputs[1][4].text, "0:00:03");
    EXPECT_EQ(outcome.refs, 0);
    EXPECT_EQ(outcome.drops, 0);
    std::vector<std::string> requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The POST goes to the URL path, and the SOAPACTION header joins the service type and action
    // with #. The arguments appear as InstanceID then Speed.
    EXPECT_EQ(requests[0].rfind("POST /AVTransport/control HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(requests[0].find("SOAPACTION: \"urn:schemas-upnp-org:service:AVTransport:1#Play\"\r\n"),
              std::string::npos);
    EXPECT_NE(requests[0].find("User-Agent: POSIX UPnP/1.0 Ulmaro MicroStack/1.0.2777\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("<InstanceID>0</InstanceID><Speed>1</Speed></u:Play>"), std::string::npos);
}

TEST_F(DlnaInvoke, NoAnswerDropsAnAnnouncedDevice)
{
    // The single empty reply closes the connection without an answer.
    SoapEndpoint endpoint({""});
    Outcome outcome;
    DMRCP_InvokeAction(Target(endpoint.port(), outcome), *DMRCP_FindAction("AVTransport", "Stop"),
                       {DMRCP_Value::Number(0)}, outcome.callback());
    ASSERT_TRUE(waitFor([&] { return outcome.count() == 1; }, std::chrono::seconds(40)));
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_EQ(outcome.errors[0], DMRCP_ERROR_NO_ANSWER);
    // Because the target reports itself announced, the failure also drops the device, once.
    EXPECT_EQ(outcome.drops, 1);
    EXPECT_EQ(outcome.refs, 0);
}

// As the chain ends the waiting action fails with code 5 and its callback
// sends the next one, as the state fetch goes from step to step; the client
// being destroyed refuses it, and its record (the device reference) goes.
TEST_F(DlnaInvoke, ActionSentFromAFailureAsTheChainEndsIsLetGo)
{
    SoapEndpoint endpoint(std::vector<std::string>{}); // never answers: the action waits
    Outcome outcome;
    const DMRCP_InvokeTarget target = Target(endpoint.port(), outcome);
    const DMRCP_ActionInfo& action = *DMRCP_FindAction("AVTransport", "GetPositionInfo");
    // The callback sends the same action again after each failure, so a refusal reported through
    // the callback would repeat. The counter stops this once more than five errors are recorded.
    std::function<void(int, const std::vector<DMRCP_Value>&)> next = [&](int error, const std::vector<DMRCP_Value>&) {
        {
            std::lock_guard<std::mutex> guard(outcome.lock);
            outcome.errors.push_back(error);
            if (outcome.errors.size() > 5) // bounded should a refusal answer
                return;
        }
        DMRCP_InvokeAction(target, action, {DMRCP_Value::Number(0)}, next);
    };
    // The first send runs on the chain thread; stopping the runner then ends the chain while that
    // action still waits.
    ASSERT_TRUE(runner.onChain([&] { DMRCP_InvokeAction(target, action, {DMRCP_Value::Number(0)}, next); }));
    runner.stop();
    std::lock_guard<std::mutex> guard(outcome.lock);
    // Exactly one error is expected: the first action's interruption, with no callback for the
    // action sent from it, and refs back at 0.
    EXPECT_EQ(outcome.errors, std::vector<int>{ILibWebClient_INTERRUPT_SESSION_DESTROYED});
    EXPECT_EQ(outcome.refs, 0);
}

TEST_F(DlnaInvoke, HostNameIsNoDestination)
{
    Outcome outcome;
    // The host is given as a name rather than an address and is never contacted. With isAnnounced
    // false, the failure drops nothing.
    DMRCP_InvokeTarget target = Target(9, outcome, "renderer.invalid");
    target.isAnnounced = [] { return false; };
    DMRCP_InvokeAction(target, *DMRCP_FindAction("AVTransport", "Stop"), {DMRCP_Value::Number(0)}, outcome.callback());
    ASSERT_TRUE(waitFor([&] { return outcome.count() == 1; }, std::chrono::seconds(40)));
    std::lock_guard<std::mutex> guard(outcome.lock);
    EXPECT_EQ(outcome.errors[0], DMRCP_ERROR_NO_ANSWER);
    EXPECT_EQ(outcome.drops, 0);
}

} // namespace
