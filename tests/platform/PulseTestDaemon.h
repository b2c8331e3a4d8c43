#pragma once

// A private PulseAudio daemon for one test: its own runtime and home folders,
// a null sink as the default output (unless asked for none), reachable only
// through its own socket, which PULSE_SERVER points this process at. Never
// touches a system or user daemon. Tests run as root here, which the daemon
// allows outside its system mode with a warning.
#include "platform/pulse/PulseAudioRecorder.h"
#include "TestDaemons.h"

#include <QTemporaryDir>

#include <pulse/simple.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class PulseTestDaemon
{
public:
    static constexpr const char* kSinkName = "veylis_test";

    explicit PulseTestDaemon(bool withSink = true)
    {
        if (!m_dir.isValid())
            return;
        const std::string dir = m_dir.path().toStdString();
        const std::string runtime = dir + "/run", home = dir + "/home";
        if (mkdir(runtime.c_str(), 0700) != 0 || mkdir(home.c_str(), 0700) != 0)
            return;
        m_socket = runtime + "/native";
        std::vector<std::string> args = {"pulseaudio",
                                         "--daemonize=no",
                                         "-n",
                                         "--exit-idle-time=-1",
                                         "--use-pid-file=false",
                                         "--disable-shm=true",
                                         "--log-target=stderr",
                                         "--log-level=error",
                                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket};
        if (withSink)
            args.push_back(std::string("--load=module-null-sink rate=44100 sink_name=") + kSinkName);
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + home,
                                        "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&m_pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = 0;
            return;
        }
        setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
        // Ready once a client gets an answer; the daemon needs well under a
        // second, a loaded machine a few.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int error = 0;
            PulseAudioRecorder::defaultOutputMonitor(&error);
            if (access(m_socket.c_str(), F_OK) == 0 && error != PulseAudioRecorder::kErrorNoServer) {
                m_ready = true;
                break;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~PulseTestDaemon()
    {
        unsetenv("PULSE_SERVER");
        endProcess(m_pid);
    }

    bool ready() const { return m_ready; }
    std::string server() const { return "unix:" + m_socket; }

private:
    QTemporaryDir m_dir;
    std::string m_socket;
    pid_t m_pid = 0;
    bool m_ready = false;
};

// The loudest sample of 16-bit PCM: whether a tone came through.
inline int loudestSample(const std::string& pcm)
{
    int loudest = 0;
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    for (size_t k = 0; k < pcm.size() / 2; ++k)
        loudest = std::max(loudest, std::abs(int(s[k])));
    return loudest;
}

// Plays a sine tone into the daemon's default output until destroyed.
class TonePlayer
{
public:
    explicit TonePlayer(double hz) : m_thread([this, hz] { play(hz); }) { }
    ~TonePlayer()
    {
        m_stop = true;
        m_thread.join();
    }
    bool failed() const { return m_failed; }

private:
    void play(double hz)
    {
        pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
        int error = 0;
        pa_simple* s =
            pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, nullptr, "tone", &format, nullptr, nullptr, &error);
        if (!s) {
            m_failed = true;
            return;
        }
        std::vector<int16_t> block(2 * 441); // 10 ms
        long n = 0;
        while (!m_stop) {
            for (size_t i = 0; i < block.size() / 2; ++i, ++n) {
                const int16_t v = int16_t(12000 * std::sin(2 * M_PI * hz * double(n) / 44100.0));
                block[2 * i] = block[2 * i + 1] = v;
            }
            if (pa_simple_write(s, block.data(), block.size() * sizeof(int16_t), &error) < 0) {
                m_failed = true;
                break;
            }
        }
        pa_simple_free(s);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

// Strongest frequency of 16-bit stereo PCM (left channel) between 100 Hz and
// 5 kHz, in 50 Hz steps.
inline double peakFrequency(const char* data, size_t bytes, double rate)
{
    const int16_t* s = reinterpret_cast<const int16_t*>(data);
    const size_t frames = bytes / 4;
    double best = 0, bestHz = 0;
    for (double hz = 100; hz <= 5000; hz += 50) {
        double re = 0, im = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double a = 2 * M_PI * hz * double(i) / rate;
            re += s[2 * i] * std::cos(a);
            im += s[2 * i] * std::sin(a);
        }
        const double power = re * re + im * im;
        if (power > best) {
            best = power;
            bestHz = hz;
        }
    }
    return bestHz;
}
