#include <QCoreApplication>
#include <gtest/gtest.h>

// Qt-based code under test needs an application object on the main thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#if defined(__SANITIZE_THREAD__)
#include "common/TsanSuppressions.h"

extern "C" const char* __tsan_default_suppressions()
{
    return kTsanSuppressions;
}

extern "C" const char* __tsan_default_options()
{
    return kTsanOptions;
}
#endif
