/*
 * Tests the local-file playback path end to end. A fake renderer layer is installed through a
 * factory, and an iDLNA controller connects to it. MediaSourceByLocalFile then probes a generated
 * media file, registers it with the shared LocalMediaServer singleton and hands the resulting URL
 * and DIDL metadata to the renderer through SetUri. Each test reads back the fake's recorded calls
 * and fetches the URL over a real TCP socket bound to the renderer's address, comparing the body
 * with the file's bytes. Two tests add a second controller to check that each file stays
 * registered until its own controller ends, and that the server stops with the last controller.
 */
#include "MediaFixtures.h"
#include "dlna/playback/DLNAErrors.h"
#include "dlna/playback/LocalMediaServer.h"
#include "dlna/playback/iDLNA.h"
#include "support/FakeRendererLayer.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The fake renderer's address; FetchAsRenderer binds its socket to it because the server answers
// only the renderer a file was registered for.
const char kRenderer[] = "127.0.0.2";
// The local address given to MediaSourceByLocalFile as the serving host, so every URL handed to
// the renderer is expected to start with it and port 1041.
const char kHost[] = "127.0.0.1";

// The renderer's fetch: GET of the URL's path from the renderer's address.
std::string FetchAsRenderer(const std::string& url)
{
    std::string prefix = std::string("http://") + kHost + ":1041";
    // A URL on another host or port yields an empty body, so the caller's comparison with the
    // file's content fails instead of connecting elsewhere.
    if (url.rfind(prefix, 0) != 0)
        return "";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, kRenderer, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(1041);
    inet_pton(AF_INET, kHost, &remote.sin_addr);
    std::string answer;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        std::string request = "GET " + url.substr(prefix.size()) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        // Reads until the server closes (recv returns 0), an error occurs, or five seconds pass
        // with no data.
        while (poll(&p, 1, 5000) > 0) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    // Headers are dropped; a failed connection or an answer with no blank line gives an empty
    // string, which the tests expect once a file is withdrawn.
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A controller that stops between the media server's start and its file's
// registration until released.
class HeldDLNA : public iDLNA
{
public:
    // Sets m_reached and wakes WaitReached, then blocks the calling thread until Release; the wait
    // gives up m_lock while sleeping, so Release can take it.
    void OnMediaServerStarted() override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_reached = true;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_released; });
    }
    // Returns false after 20 seconds without the hook being reached, so the test fails instead of
    // hanging.
    bool WaitReached()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cond.wait_for(lock, std::chrono::seconds(20), [this] { return m_reached; });
    }
    // The wait predicate checks m_released, so a Release that comes before the hook still lets the
    // hook return at once.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_reached = false;
    bool m_released = false;
};

class DlnaLocalFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The renderer every factory-made layer reports; its address must equal kRenderer for
        // ConnectOpen to find it.
        RendererLayer::Renderer renderer;
        renderer.key = "uuid:renderer-2";
        renderer.address = kRenderer;
        renderer.friendlyName = "Fake renderer";
        RendererLayer::Connection connection;
        connection.transportState = 5;
        connection.transportStatus = "OK";
        // renderer and connection are captured by value, and each time the factory runs, fake is
        // repointed to the new layer, so LastUri reads the calls of the most recently connected
        // controller.
        SetRendererLayerFactory([this, renderer, connection] {
            auto layer = std::make_unique<FakeRendererLayer>(renderer, connection);
            fake = layer.get();
            return layer;
        });
        dlna = std::make_unique<iDLNA>();
        dlna->DMRDiscover(nullptr);
        // DMRDiscover and a successful ConnectOpen must come before any media call on the
        // controller.
        ASSERT_EQ(dlna->ConnectOpen(kRenderer), 0);
    }
    void TearDown() override
    {
        // The controller goes first, withdrawing its file, then the singleton server is shut down
        // and the factory cleared, so the next test starts with no server and no fake.
        dlna.reset();
        LocalMediaServer::Instance().Shutdown();
        SetRendererLayerFactory(nullptr);
    }

    // The URL and metadata of the last SetUri.
    bool LastUri(std::string& url, std::string& metadata)
    {
        for (const std::string& call : fake->Calls()) {
            if (call.rfind("SetUri ", 0) == 0) {
                size_t space = call.find(' ', 7);
                url = call.substr(7, space - 7);
                metadata = call.substr(space + 1);
            }
        }
        return !url.empty();
    }

    TempDir dir;
    FakeRendererLayer* fake = nullptr;
    std::unique_ptr<iDLNA> dlna;
};

TEST_F(DlnaLocalFile, ServesTheFileAndHandsItsUrlToTheRenderer)
{
    // An ffmpeg two-second sine tone, hence the duration of 2 expected below; MakeMedia returns an
    // empty path when generation fails.
    std::string path = MakeMedia(dir, "tone.wav", "-f lavfi -i sine=d=2");
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(dlna->MediaSourceByLocalFile(Wide(path).c_str(), kHost, 1041, 0), 0);
    std::string url, metadata;
    ASSERT_TRUE(LastUri(url, metadata));
    EXPECT_EQ(url.rfind("http://127.0.0.1:1041/", 0), 0u);
    EXPECT_NE(metadata.find("protocolInfo=\"http-get:*:audio/wav:"), std::string::npos);
    EXPECT_NE(metadata.find(">" + url + "</res>"), std::string::npos);
    EXPECT_EQ(dlna->GetMediaDuration(), 2);
    // Not started: the engine plays it.
    EXPECT_EQ(fake->Calls().back().rfind("SetUri", 0), 0u);
    // Comparing with == inside EXPECT_TRUE means a mismatch does not print the binary bodies.
    EXPECT_TRUE(FetchAsRenderer(url) == ReadAll(path));
    EXPECT_EQ(dlna->Play(), 0);
}

TEST_F(DlnaLocalFile, RefusedMediaAndRepeat)
{
    std::string ac3 = MakeMedia(dir, "a.ac3", "-f lavfi -i sine=d=1 -c:a ac3");
    ASSERT_FALSE(ac3.empty());
    // AC3 audio is refused with the audio codec error, and a path to a missing .mp4 gives
    // DLNA_ERR_VIDEO_CODEC.
    EXPECT_EQ(dlna->MediaSourceByLocalFile(Wide(ac3).c_str(), kHost, 1041, 0), DLNA_ERR_AUDIO_CODEC);
    EXPECT_EQ(dlna->MediaSourceByLocalFile(Wide(dir.file("none.mp4")).c_str(), kHost, 1041, 0), DLNA_ERR_VIDEO_CODEC);

    std::string path = MakeMedia(dir, "tone.wav", "-f lavfi -i sine=d=2");
    // Repeat is switched on before the first registration, so the second call for the same path
    // can reuse what the first stored.
    dlna->SetRepeat(true);
    ASSERT_EQ(dlna->MediaSourceByLocalFile(Wide(path).c_str(), kHost, 1041, 0), 0);
    std::string first, firstMeta;
    ASSERT_TRUE(LastUri(first, firstMeta));
    // Same file again: the stored URL and metadata are replayed, nothing is served anew.
    ASSERT_EQ(dlna->MediaSourceByLocalFile(Wide(path).c_str(), kHost, 1041, 0), 0);
    std::string second, secondMeta;
    ASSERT_TRUE(LastUri(second, secondMeta));
    EXPECT_EQ(second, first);
    EXPECT_EQ(secondMeta, firstMeta);
    // The replayed URL still serves the file, so the second call did not withdraw the first
    // registration.
    EXPECT_TRUE(FetchAsRenderer(first) == ReadAll(path));
}

// Two controllers play at once: each file stays served while the other
// controller's playback ends, and the server stops with the last one.
TEST_F(DlnaLocalFile, TwoPlaybacksKeepTheirFilesUntilTheLastEnds)
{
    std::string first = MakeMedia(dir, "first.wav", "-f lavfi -i sine=d=2");
    std::string second = MakeMedia(dir, "second.wav", "-f lavfi -i sine=d=3");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_EQ(dlna->MediaSourceByLocalFile(Wide(first).c_str(), kHost, 1041, 0), 0);
    std::string firstUrl, metadata;
    ASSERT_TRUE(LastUri(firstUrl, metadata));

    // A second controller on the same renderer; creating its layer repoints fake, so the LastUri
    // below reads this controller's SetUri.
    auto other = std::make_unique<iDLNA>();
    other->DMRDiscover(nullptr);
    ASSERT_EQ(other->ConnectOpen(kRenderer), 0);
    ASSERT_EQ(other->MediaSourceByLocalFile(Wide(second).c_str(), kHost, 1041, 0), 0);
    std::string secondUrl;
    ASSERT_TRUE(LastUri(secondUrl, metadata));
    ASSERT_NE(secondUrl, firstUrl);
    EXPECT_TRUE(FetchAsRenderer(firstUrl) == ReadAll(first));
    EXPECT_TRUE(FetchAsRenderer(secondUrl) == ReadAll(second));

    // Destroying the first controller withdraws only its file: its URL no longer returns content,
    // while the server keeps running for the second.
    dlna.reset();
    EXPECT_TRUE(LocalMediaServer::Instance().IsRunning());
    EXPECT_EQ(FetchAsRenderer(firstUrl), "");
    EXPECT_TRUE(FetchAsRenderer(secondUrl) == ReadAll(second));
    // The last controller's destruction stops the shared server.
    other.reset();
    EXPECT_FALSE(LocalMediaServer::Instance().IsRunning());
}

// One controller's playback ends while another's file is being prepared,
// between the server's start and the file's registration: the new file is
// still served.
TEST_F(DlnaLocalFile, APlaybackEndingWhileAnotherStartsLeavesItsFileServed)
{
    std::string first = MakeMedia(dir, "first.wav", "-f lavfi -i sine=d=2");
    std::string second = MakeMedia(dir, "second.wav", "-f lavfi -i sine=d=3");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_EQ(dlna->MediaSourceByLocalFile(Wide(first).c_str(), kHost, 1041, 0), 0);

    // HeldDLNA blocks inside its own MediaSourceByLocalFile right after the server has started,
    // leaving its file not yet registered.
    HeldDLNA held;
    held.DMRDiscover(nullptr);
    ASSERT_EQ(held.ConnectOpen(kRenderer), 0);
    int result = 1;
    // result starts at 1, so a thread that never assigns it fails the check against 0; the call
    // runs on its own thread because the hook blocks it.
    std::thread starting([&] { result = held.MediaSourceByLocalFile(Wide(second).c_str(), kHost, 1041, 0); });
    const bool reached = held.WaitReached();
    // The stop is issued only once the hook is reached, so it falls between the server's start and
    // the registration; Release is called either way, so join cannot hang.
    if (reached)
        dlna->StopServingOwnFile();
    held.Release();
    starting.join();
    // The assertions come after join, because an ASSERT returning with a joinable std::thread
    // would call std::terminate.
    ASSERT_TRUE(reached);
    ASSERT_EQ(result, 0);
    std::string url, metadata;
    ASSERT_TRUE(LastUri(url, metadata));
    EXPECT_TRUE(FetchAsRenderer(url) == ReadAll(second));
    EXPECT_TRUE(LocalMediaServer::Instance().IsRunning());
}

} // namespace
