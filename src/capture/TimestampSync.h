#pragma once

#include "common/Mutex.h"

#include <cstdint>

// A sample-number clock that two peers can bring into line over any
// transport with one 60-byte message (four time stamps, the server's
// reference and rates), in the manner of a network time exchange: the client
// stamps T1 and sends, the server stamps T2 on receipt and T3 with its
// reference on reply, the client stamps T4 and converts.
//
// Message: fifteen unsigned 32-bit words in host order: T1..T4 as (seconds,
// nanoseconds) pairs in words 0..7, the server's reference time (8, 9),
// reference sample number (10), maximum rate (11), average rate (12) and two
// extra values (13, 14).
class TimestampSync
{
public:
    enum TimeStampSyncMode : int { TimeStampSyncServer = 0, TimeStampSyncClient = 1 };

    struct timestamp_t
    {
        uint32_t seconds;
        uint32_t nanoseconds;
    };

    static constexpr unsigned kMessageBytes = 60;

    static TimestampSync* sharedInstance();

    TimestampSync();
    TimestampSync(const TimestampSync&) = delete;
    TimestampSync& operator=(const TimestampSync&) = delete;

    void initializeMode(TimeStampSyncMode mode);
    void setSampleNumber(unsigned sampleNumber);
    void incrementSampleNumber(unsigned increment);
    void adjustAvergageSampleRate(unsigned rate);
    // With extrapolation: the number now, from the reference and the average rate.
    unsigned sampleNumber(bool extrapolate);
    unsigned sampleNumberAtTime(unsigned startNumber, double startTime, unsigned rate, double time);
    bool tryReservingForSyncRequest();
    // One step of the mode's exchange; the 60-byte message to send.
    const char* syncMessage();
    // Takes a received message (exactly 60 bytes, else ignored) and steps.
    void setSyncMessage(const char* data, unsigned length);
    void stepSyncRound();

    static void timestampFromFloat(timestamp_t* out, double value);
    static void copyTimestamp(double value, timestamp_t* out) { timestampFromFloat(out, value); }
    static double timestampToFloat(const timestamp_t* value);
    void convertSyncMessage();

    void setMaximumSampleRate(unsigned rate) { mMaximumSampleRate = rate; }
    void setExtraValues(unsigned a, unsigned b)
    {
        mExtraA = a;
        mExtraB = b;
    }
    unsigned state() const { return mState; }
    unsigned averageSampleRate() const { return mAverageSampleRate; }
    double clockOffset() const { return mClockOffset; }
    double pathDelay() const { return mPathDelay; }
    double referenceTime() const { return mReferenceTime; }
    // A word of the current message.
    uint32_t messageWord(int index) const { return mMessage[index]; }

private:
    void step();
    void writeTime(int word, double value);
    double readTime(int word) const;

    bool mValid = true;
    char mMessageBuffer[kMessageBytes] = {};
    uint32_t mMessage[15] = {};
    int mMode = 0;
    unsigned mState = 0;
    double mReferenceTime = 0;
    unsigned mReferenceSampleNumber = 0;
    unsigned mAverageSampleRate = 0;
    unsigned mMaximumSampleRate = 0;
    unsigned mExtraA = 0, mExtraB = 0;
    double mRunningAverage = 0;
    unsigned long long mMeasurements = 0;
    double mClockOffset = 0;
    double mPathDelay = 0;
    Mutex mLock{"TimestampSync::_mutex"};
};

// Monotonic seconds.
double getCurrentTimeFloat();
// Wall-clock seconds with sub-second resolution, from the monotonic clock.
double getSystemTimeFloat();
// 0 when the flag is set; otherwise milliseconds since the first such call.
unsigned long long getCurrentTimeInMs(unsigned char flag, unsigned long long unused);
