/*
 * Holds a reference pair of time and sample number, updated locally or taken from a peer, and
 * extrapolates sample numbers from it with a running average rate. Both sides step through a small
 * state machine: a client in state 0 or 1 stamps T1 and goes to 5, and in state 5 stamps T4 and
 * converts; a server in state 0, 1 or 3 stamps T2 and goes to 4, and in state 4 stamps T3 with its
 * reference and returns to 0. Each call to syncMessage or setSyncMessage makes exactly one step.
 */
#include "capture/TimestampSync.h"

#include "common/MutexLocker.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

double getCurrentTimeFloat()
{
    return double(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count()) /
        1e9;
}

double getSystemTimeFloat()
{
    static std::once_flag once;
    static double base = 0;
    // The offset from the monotonic clock to wall time is taken once, with whole-second precision,
    // so later results follow the monotonic clock even if the wall clock is changed.
    std::call_once(once, [] { base = double(std::time(nullptr)) - getCurrentTimeFloat(); });
    return getCurrentTimeFloat() + base;
}

// The second argument is never read.
unsigned long long getCurrentTimeInMs(unsigned char flag, unsigned long long)
{
    if (flag)
        return 0;
    static std::once_flag once;
    static QElapsedTimer timer;
    std::call_once(once, [] { timer.start(); });
    return (unsigned long long)timer.elapsed();
}

TimestampSync* TimestampSync::sharedInstance()
{
    static TimestampSync instance;
    return &instance;
}

TimestampSync::TimestampSync() = default;

void TimestampSync::initializeMode(TimeStampSyncMode mode)
{
    mMode = mode;
    mState = 0;
    if (mode != TimeStampSyncServer) {
        mValid = false;
    } else {
        MutexLocker lock(&mLock, true);
        mReferenceTime = getCurrentTimeFloat();
        mReferenceSampleNumber = 0;
    }
}

void TimestampSync::setSampleNumber(unsigned sampleNumber)
{
    mReferenceTime = getCurrentTimeFloat();
    mReferenceSampleNumber = sampleNumber;
}

void TimestampSync::incrementSampleNumber(unsigned increment)
{
    const double previousTime = mReferenceTime;
    const unsigned previousNumber = mReferenceSampleNumber;
    MutexLocker lock(&mLock, true);
    const unsigned number = mReferenceSampleNumber + increment;
    const double now = getCurrentTimeFloat();
    mReferenceTime = now;
    mReferenceSampleNumber = number;
    // The unsigned difference survives a wrapped counter; 4800 samples over 0.1 s measures 48000,
    // which is then capped at mMaximumSampleRate.
    const double measured = double(uint32_t(number - previousNumber)) / (now - previousTime);
    const unsigned rate = unsigned(std::min(double(mMaximumSampleRate), measured));
    adjustAvergageSampleRate(rate);
}

void TimestampSync::adjustAvergageSampleRate(unsigned rate)
{
    ++mMeasurements;
    // An incremental mean over every measurement so far: rates 48000 then 44000 give averages
    // 48000 and 46000.
    mRunningAverage += (double(rate) - mRunningAverage) / double(mMeasurements);
    mAverageSampleRate = unsigned(mRunningAverage);
}

unsigned TimestampSync::sampleNumber(bool extrapolate)
{
    MutexLocker lock(&mLock, true);
    if (!extrapolate)
        return mReferenceSampleNumber;
    const double now = getCurrentTimeFloat() + mClockOffset;
    if (mValid && mReferenceTime > 1.0 && now > 1.0)
        return uint32_t(std::trunc(double(mAverageSampleRate) * (now - mReferenceTime) + mReferenceSampleNumber));
    return 0;
}

unsigned TimestampSync::sampleNumberAtTime(unsigned startNumber, double startTime, unsigned rate, double time)
{
    if (mValid && startTime > 1.0 && time > 1.0)
        return unsigned(std::trunc(double(rate) * (time - startTime) + startNumber));
    return 0;
}

bool TimestampSync::tryReservingForSyncRequest()
{
    MutexLocker lock(&mLock, true);
    // Only one request is reserved at a time; step treats state 1 like 0 and returns to 0 when the
    // round ends.
    if (mState != 0)
        return false;
    mState = 1;
    return true;
}

void TimestampSync::timestampFromFloat(timestamp_t* out, double value)
{
    if (value < 0) {
        *out = {0, 0};
        return;
    }
    out->seconds = uint32_t(value);
    // 3.25 s becomes 3 seconds and 250000000 nanoseconds; negative values become zero.
    out->nanoseconds = uint32_t((value - double(out->seconds)) * 1e9);
}

double TimestampSync::timestampToFloat(const timestamp_t* value)
{
    return double(value->seconds) + double(value->nanoseconds) / 1e9;
}

void TimestampSync::writeTime(int word, double value)
{
    timestamp_t t;
    timestampFromFloat(&t, value);
    mMessage[word] = t.seconds;
    mMessage[word + 1] = t.nanoseconds;
}

double TimestampSync::readTime(int word) const
{
    const timestamp_t t{mMessage[word], mMessage[word + 1]};
    return timestampToFloat(&t);
}

void TimestampSync::step()
{
    const double now = getCurrentTimeFloat();
    if (mMode == TimeStampSyncServer) {
        if (mState == 0 || mState == 1)
            mState = 3;
        if (mState == 3) {
            writeTime(2, now);
            mState = 4;
        } else if (mState == 4) {
            writeTime(4, now);
            writeTime(8, mReferenceTime);
            mMessage[10] = mReferenceSampleNumber;
            mMessage[11] = mMaximumSampleRate;
            mMessage[12] = mAverageSampleRate;
            mMessage[13] = mExtraA;
            mMessage[14] = mExtraB;
            mState = 0;
        }
        return;
    }
    if (mState == 0 || mState == 1) {
        // A new round starts from an all-zero message, so no words from an earlier reply remain.
        std::memset(mMessage, 0, sizeof mMessage);
        mState = 2;
    }
    if (mState == 2) {
        writeTime(0, now);
        mState = 5;
    } else if (mState == 5) {
        writeTime(6, now);
        convertSyncMessage();
        mState = 0;
    }
}

const char* TimestampSync::syncMessage()
{
    step();
    std::memcpy(mMessageBuffer, mMessage, kMessageBytes);
    return mMessageBuffer;
}

void TimestampSync::setSyncMessage(const char* data, unsigned length)
{
    if (!data || length != kMessageBytes)
        return;
    std::memcpy(mMessage, data, kMessageBytes);
    step();
}

void TimestampSync::stepSyncRound()
{
    step();
}

void TimestampSync::convertSyncMessage()
{
    {
        MutexLocker lock(&mLock, true);
        mAverageSampleRate = mMessage[12];
        mMaximumSampleRate = mMessage[11];
        mExtraA = mMessage[13];
        mExtraB = mMessage[14];
        const double t1 = readTime(0), t2 = readTime(2), t3 = readTime(4), t4 = readTime(6);
        // With T1 10.0, T2 15.1, T3 15.2 and T4 10.5 this gives an offset of 4.9 s and a path
        // delay of 0.4 s.
        mClockOffset = ((t2 - t1) + (t3 - t4)) * 0.5;
        mPathDelay = (t4 - t1) - (t3 - t2);
        mReferenceSampleNumber = mMessage[10];
        mReferenceTime = readTime(8);
    }
}
