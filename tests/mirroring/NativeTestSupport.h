#pragma once

#include "mirroring/NativeTimings.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

// Shortened protocol time-outs for one test; the product values come back
// afterwards.
class ShortTimings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& t = Reflexon2::NativeTimings::Get();
        t.keepAliveMs = 100;
        t.readMs = 5000;
        t.greetingMs = 5000;
        t.connectReplyMs = 200;
        t.bodyMs = 2000;
    }
    void TearDown() override { Reflexon2::NativeTimings::Get().Reset(); }
};

// Polls a condition until it holds or the time passes.
inline bool eventually(const std::function<bool()>& condition, int ms = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}
