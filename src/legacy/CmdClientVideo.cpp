/*
 * Sends video playback requests to a receiver and tracks playback state in m_status while
 * m_clientRequestLock, a recursive mutex, is held. Most requests go through Request1Byte with a
 * request code and a payload and yield a one-byte answer; the position and duration queries read
 * four bytes through RequestInto. PlayVideo and SeekVideo clear m_preBufDone and, when the
 * receiver answers 1, start a wait thread through InitPreBufThread. That thread ends when
 * m_preBufDone is set, when m_status leaves STATUS_VIDEO_PLAY, or at its deadline. m_status moves
 * between idle, playing and paused as requests succeed, and is put back when they fail. Replaced
 * wait threads are joined by ReapRetiredPreBufThreads only after the request lock is released.
 */
#include "legacy/CmdClient.h"
#include "legacy/LegacyLog.h"
#include "common/ErrorCodes.h"

#include "common/ByteOrder.h"

#include <cstring>

namespace
{

// Playback paths are cut to 255 bytes so that, with the two parameter bytes and the two length
// bytes, they fit PlayVideo's 260-byte body: 4 + 255 = 259.
constexpr size_t kPlayPathBytes = 255;
// The largest length the 16-bit length field can carry; Stop, Pause and Seek cut their paths here.
constexpr size_t kMaxPathBytes = 0xFFFF;

// Reads at most limit bytes, so a buffer without a terminating zero is not scanned past limit; a
// null path gives an empty string.
std::string pathOf(const char* path, size_t limit)
{
    return path ? std::string(path, strnlen(path, limit)) : std::string();
}

// Appends a 16-bit value in the byte order PlayVideo writes in place with writeGu16_rev. Callers
// pass at most kMaxPathBytes, so the cast keeps the whole value.
void putLe16(std::string& s, size_t v)
{
    char b[2];
    writeGu16_rev(b, static_cast<unsigned short>(v));
    s.append(b, 2);
}

} // namespace

// --- pre-buffer wait -----------------------------------------------------------

void CmdClient::SignalPreBuf()
{
    {
        // The wait lock is taken and released before notifying. A waiter that holds it while
        // checking its predicate is therefore already blocked when the notification comes, and the
        // wake-up is not lost.
        std::lock_guard<std::mutex> lock(m_preBufLock);
    }
    m_preBufCondition.notify_all();
}

void CmdClient::JoinPreBufThreads()
{
    // The threads are moved out under m_threadLock and joined after it is released.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        threads.swap(m_retiredPreBufThreads);
        if (m_preBufThread.joinable())
            threads.push_back(std::move(m_preBufThread));
    }
    for (std::thread& t : threads) {
        // A wait thread that reaches this call cannot join itself, because std::thread::join on
        // the calling thread throws. It is detached instead and finishes on its own.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

// Joins only the threads that InitPreBufThread set aside, never m_preBufThread, so a wait in
// progress keeps running.
void CmdClient::ReapRetiredPreBufThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        threads.swap(m_retiredPreBufThreads);
    }
    for (std::thread& t : threads)
        t.join();
}

void CmdClient::InitPreBufThread(int count, bool unmute)
{
    // Once m_preBufDone is set for this play or seek, no wait thread is started.
    if (m_preBufDone)
        return;
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        // Callers hold the request lock, which an ending wait thread may need
        // for its sound toggle: hand the old thread over to be joined once the
        // lock is released.
        if (m_preBufThread.joinable())
            m_retiredPreBufThreads.push_back(std::move(m_preBufThread));
        // Cleared before the new thread starts, so the polling loop at the end waits for this
        // thread and not an earlier one.
        m_preBufThreadStarted = false;
        m_preBufThread = std::thread([this, count, unmute] {
            NameThisThread("lgcy-prebuf");
            // m_reentry stays set for the whole wait and is cleared before any sound toggle.
            m_reentry = true;
            m_preBufThreadStarted = true;
            PLOG(LOGLEVEL_DEBUG, "WaitPreBufDone");
            // The limit counts 30 ms slices. PlayVideo's 200 gives a 6 s deadline and SeekVideo's
            // 66 gives 1.98 s; when IsPreBufDoneNotice() holds, 1000 slices give 30 s.
            const int limit = IsPreBufDoneNotice() ? 1000 : count;
            {
                std::unique_lock<std::mutex> lock(m_preBufLock);
                // Every signal of the condition (notice, stop, close) comes
                // with one of these changes.
                const unsigned long long deadline = Clock().NowMs() + 30ULL * static_cast<unsigned>(limit);
                Clock().WaitFor(lock, m_preBufCondition, deadline,
                                [this] { return m_status != STATUS_VIDEO_PLAY || m_preBufDone; });
            }
            m_reentry = false;
            if (unmute) {
                m_muted = false;
                MuteUnmuteVolume();
            }
            PLOG(LOGLEVEL_DEBUG, "PreBufDone");
        });
    }
    // The caller polls for up to 400 × 15 ms = 6 s until the thread has set its started flag. If
    // it has not, the call returns anyway and the thread still runs.
    for (int i = 0; i < 400 && !m_preBufThreadStarted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

// --- playback requests -----------------------------------------------------------

int CmdClient::PlayVideo(unsigned char param1, unsigned char param2, const char* path)
{
    const std::string p = pathOf(path, kPlayPathBytes);
    PLOG(LOGLEVEL_INFO, "PlayVideo 0x%02X 0x%02X %s %d", param1, param2, p.c_str(), m_status.load());
    int result;
    {
        std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
        // previous is put back whenever the play request fails or is refused, so a failed play
        // does not leave the client in STATUS_VIDEO_PLAY.
        const int previous = m_status;
        m_status = STATUS_VIDEO_PLAY;
        // Cleared for each play, so a done flag left from an earlier play or seek does not end the
        // new wait at once.
        m_preBufDone = false;
        // Fixed 260-byte body: param1, param2, the 16-bit path length, then the path, with the
        // rest left zero. A 10-byte path fills bytes 4 to 13, and bytes 14 to 259 stay zero.
        std::string body(260, '\0');
        body[0] = static_cast<char>(param1);
        body[1] = static_cast<char>(param2);
        writeGu16_rev(&body[2], static_cast<unsigned short>(p.size()));
        std::memcpy(&body[4], p.data(), p.size());
        unsigned char answer = 0;
        result = Request1Byte(0xA0, "PlayVideo", body, 35, answer);
        // With no answer, a stop request for the same path is sent while m_status is still
        // STATUS_VIDEO_PLAY, which StopVideo requires. Afterwards the earlier status is put back,
        // and result still holds kNoAnswer.
        if (result == ErrorCode::kNoAnswer) {
            BackupError();
            char one[4];
            const unsigned value = 1;
            // The four extra bytes hold the unsigned value 1 in host byte order.
            std::memcpy(one, &value, 4);
            StopVideo(0, p.c_str(), one);
            RestoreError();
            m_status = previous;
        } else if (result < 0) {
            m_status = previous;
        } else {
            PLOG(LOGLEVEL_DEBUG, "PlayVideo RET 0x%02X", answer);
            // Only answer 1 counts as playing, and only then does a wait thread start, with
            // m_muted as its unmute flag. Any other answer puts the earlier status back.
            if (answer == 1)
                InitPreBufThread(200, m_muted);
            else
                m_status = previous;
            result = Record(answer, "", "", __LINE__, __FILE__);
        }
    }
    // The request lock was released at the close of the block above, so a retired wait thread that
    // needs it can finish and be joined here.
    ReapRetiredPreBufThreads();
    return result;
}

int CmdClient::RepeatMedia(const char* path)
{
    PLOG(LOGLEVEL_INFO, "RepeatMedia %s", path ? pathOf(path, kPlayPathBytes).c_str() : "");
    // A repeat is a play request with second parameter 3.
    return PlayVideo(0, 3, path);
}

int CmdClient::StopVideo(unsigned char param, const char* path, char* extra)
{
    const std::string p = pathOf(path, kMaxPathBytes);
    // Without extra, the four trailing bytes are zero.
    unsigned char e[4] = {0, 0, 0, 0};
    if (extra)
        std::memcpy(e, extra, 4);
    PLOG(LOGLEVEL_INFO, "StopVideo 0x%02X %s 0x%02X 0x%02X 0x%02X 0x%02X %d", param, p.c_str(), e[0], e[1], e[2], e[3],
         m_status.load());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    const int previous = m_status;
    // A stop is sent only while playing or paused; otherwise 1 is returned without contacting the
    // receiver.
    if (previous != STATUS_VIDEO_PLAY && previous != STATUS_VIDEO_PAUSED)
        return Record(1, "", "", __LINE__, __FILE__);
    // Status is idle before the request goes out. A no-answer failure leaves it idle; any other
    // failure, or an answer of 0, restores it.
    m_status = STATUS_IDLE;
    // Body: param, 16-bit path length, path, four extra bytes. A 20-byte path gives 1 + 2 + 20 + 4
    // = 27 bytes.
    std::string body(1, static_cast<char>(param));
    putLe16(body, p.size());
    body += p;
    body.append(reinterpret_cast<const char*>(e), 4);
    unsigned char answer = 0;
    const int r = Request1Byte(0xA2, "StopVideo", body, 15, answer);
    if (r < 0) {
        if (r != ErrorCode::kNoAnswer)
            m_status = previous;
        return r;
    }
    PLOG(LOGLEVEL_DEBUG, "StopVideo RET 0x%02X", answer);
    if (answer == 0)
        m_status = previous;
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::PauseVideo(unsigned char param, const char* path)
{
    const std::string p = pathOf(path, kMaxPathBytes);
    PLOG(LOGLEVEL_INFO, "PauseVideo 0x%02X %s %d", param, p.c_str(), m_status.load());
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    const int previous = m_status;
    if (previous != STATUS_VIDEO_PLAY && previous != STATUS_VIDEO_PAUSED)
        return Record(1, "", "", __LINE__, __FILE__);
    // Toggles the state: a pause request while playing moves to paused, and one while paused moves
    // back to playing. A failed request or an answer of 0 undoes the move.
    m_status = previous == STATUS_VIDEO_PLAY ? STATUS_VIDEO_PAUSED : STATUS_VIDEO_PLAY;
    std::string body(1, static_cast<char>(param));
    putLe16(body, p.size());
    body += p;
    unsigned char answer = 0;
    const int r = Request1Byte(0xA4, "PauseVideo", body, 10, answer);
    if (r < 0) {
        m_status = previous;
        return r;
    }
    PLOG(LOGLEVEL_DEBUG, "PauseVideo RET 0x%02X", answer);
    if (answer == 0)
        m_status = previous;
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::SetVideoVol(unsigned char volume)
{
    PLOG(LOGLEVEL_INFO, "SetVideoVol 0x%02X", volume);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // Volume 255 is the value MuteUnmuteVolume sends, and it skips this branch, so the two methods
    // do not call each other without end. Any other volume first undoes a mute in effect.
    if (volume != 255 && m_muted) {
        // A receiver that refuses the sound toggle still gets the volume. Only
        // a toggle request that failed (no answer, connection lost) stops
        // here: the volume request would fail the same way.
        const int r = MuteUnmuteVolume();
        if (r < 0 && r != ErrorCode::kVideoVolume)
            return r;
    }
    unsigned char answer = 0;
    const int r = Request1Byte(0xA8, "SetVideoVol", std::string(1, static_cast<char>(volume)), 10, answer);
    if (r < 0)
        return r;
    PLOG(LOGLEVEL_DEBUG, "SetVideoVol RET 0x%02X", answer);
    return Record(answer, "", "", __LINE__, __FILE__);
}

int CmdClient::MuteUnmuteVolume()
{
    PLOG(LOGLEVEL_INFO, "MuteUnmuteVolume %d", m_muted ? 1 : 0);
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    // The receiver is asked only when connected and playing or paused; otherwise just the local
    // flag flips. An answer of 0 records kVideoVolume and leaves m_muted unchanged.
    if (IsConnected() && (m_status == STATUS_VIDEO_PLAY || m_status == STATUS_VIDEO_PAUSED)) {
        const int r = SetVideoVol(255);
        if (r < 0)
            return r;
        if (r == 0)
            return Record(ErrorCode::kVideoVolume, "", "", __LINE__, __FILE__);
    }
    m_muted = !m_muted;
    // Returns 0 when now muted and 1 when sound is on, the same convention GetMuteState uses.
    return Record(m_muted ? 0 : 1, "", "", __LINE__, __FILE__);
}

int CmdClient::GetMuteState()
{
    PLOG(LOGLEVEL_INFO, "GetMuteState %d", m_muted ? 1 : 0);
    return Record(m_muted ? 0 : 1, "", "", __LINE__, __FILE__);
}

int CmdClient::SeekVideo(unsigned char param, unsigned long position, const char* path)
{
    const std::string p = pathOf(path, kMaxPathBytes);
    PLOG(LOGLEVEL_INFO, "SeekVideo 0x%02X %d %s", param, static_cast<int>(position), p.c_str());
    int result;
    {
        std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
        m_preBufDone = false;
        // Body: param, 32-bit position, four zero bytes, 16-bit path length, path. A 5-byte path
        // gives 1 + 4 + 4 + 2 + 5 = 16 bytes.
        std::string body(1, static_cast<char>(param));
        char pos[4];
        writeGu32_rev(pos, static_cast<unsigned>(position));
        body.append(pos, 4);
        body.append(4, '\0');
        putLe16(body, p.size());
        body += p;
        unsigned char answer = 0;
        result = Request1Byte(0xAA, "SeekVideo", body, 10, answer);
        if (result >= 0) {
            PLOG(LOGLEVEL_DEBUG, "SeekVideo RET 0x%02X", answer);
            // A seek answered with 1 starts a shorter wait of 66 slices, about 2 s, that never
            // touches the sound.
            if (answer == 1)
                InitPreBufThread(66, false);
            result = Record(answer, "", "", __LINE__, __FILE__);
        }
    }
    ReapRetiredPreBufThreads();
    return result;
}

int CmdClient::GetVideoPos()
{
    PLOG(LOGLEVEL_INFO, "GetVideoPos");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    char answer[4] = {0, 0, 0, 0};
    const int r = RequestInto(answer, 0xAC, "GetVideoPos", std::string(), 10);
    if (r < 0)
        return r;
    // The four answer bytes are read as unsigned and cast to int. Values of 0x80000000 and above
    // turn negative and are reported as kVideoPosition instead of a position.
    const int position = static_cast<int>(readGu32(answer));
    PLOG(LOGLEVEL_DEBUG, "GetVideoPos VPOS_RET %d", position);
    if (position < 0)
        return Record(ErrorCode::kVideoPosition, "", "", __LINE__, __FILE__);
    return Record(position, "", "", __LINE__, __FILE__);
}

int CmdClient::GetVideoDuration()
{
    PLOG(LOGLEVEL_INFO, "GetVideoDuration");
    std::lock_guard<std::recursive_mutex> lock(m_clientRequestLock);
    char answer[4] = {0, 0, 0, 0};
    const int r = RequestInto(answer, 0xB8, "GetVideoDuration", std::string(), 10);
    if (r < 0)
        return r;
    const int duration = static_cast<int>(readGu32(answer));
    PLOG(LOGLEVEL_DEBUG, "GetVideoDuration VDUR_RET %d", duration);
    // Same rule as GetVideoPos: a value that turns negative is reported as kVideoDuration.
    if (duration < 0)
        return Record(ErrorCode::kVideoDuration, "", "", __LINE__, __FILE__);
    return Record(duration, "", "", __LINE__, __FILE__);
}

int CmdClient::SetPreBufTime(unsigned short time, bool force, bool extended)
{
    // Tries the request lock without blocking. An unforced call that changes nothing returns 0 at
    // once, and one that finds the lock busy records kReentry. A forced call waits for the lock
    // and always sends, even when the time is unchanged.
    std::unique_lock<std::recursive_mutex> lock(m_clientRequestLock, std::try_to_lock);
    if (!force) {
        if (time == m_preBufTime)
            return Record(0, "", "", __LINE__, __FILE__);
        if (!lock.owns_lock())
            return Record(ErrorCode::kReentry, "CmdClient::SetPreBufTime", "", __LINE__, __FILE__);
    } else if (!lock.owns_lock()) {
        lock.lock();
    }
    PLOG(LOGLEVEL_INFO, "SetPreBufTime %d %d", time, force ? 1 : 0);
    // The stored time is updated before the request, so it holds the new value even if the request
    // fails.
    m_preBufTime = time;
    // 18-byte body: the 16-bit time written with writeGu16, not the _rev form the playback
    // requests use, then the extended flag, the force flag and 14 zero bytes.
    std::string body(18, '\0');
    writeGu16(&body[0], time);
    body[2] = extended ? 1 : 0;
    body[3] = force ? 1 : 0;
    unsigned char answer = 0;
    const int r = Request1Byte(0x8E, "SetPreBufTime", body, 10, answer);
    if (r < 0)
        return r;
    return Record(answer, "", "", __LINE__, __FILE__);
}

unsigned short CmdClient::GetPreBufTime()
{
    // Returns 0 unless IsSetPreBufTime() holds, whatever value was last stored.
    return IsSetPreBufTime() ? m_preBufTime.load() : 0;
}
