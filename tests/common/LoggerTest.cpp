/*
 * Tests Logger, the SDK's log writer. Open takes a path (nullptr for standard error), a numeric
 * threshold and an append flag, and returns 0, or -10 when it cannot open. Write produces one
 * printf-formatted line, "hh:mm:ss.mmm TAG | text [file:line]", and only when the logger is open
 * and the level is within the threshold. The cases cover writing while closed, each level's tag,
 * the threshold, the overflow notice, reopening, standard error, whole lines from several threads,
 * and how the file is created: owner-only, never through a link, never over another user's file.
 */
#include "common/Logger.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

namespace
{

// Matches the 13-character time prefix, which is why the other checks compare from substr(13).
const char* kStamp = "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ";

// Splits the text on newlines and drops them; a missing file gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

} // namespace

TEST(Logger, ClosedOrUnopenableLoggerWritesNothing)
{
    TempDir dir;
    Logger never;
    EXPECT_FALSE(never.IsOpen());
    // Writing on a logger that was never opened does nothing.
    never.Write(__FILE__, __LINE__, LOGLEVEL_FATAL, "dropped");

    Logger missing;
    // Open fails with -10 when the folder is missing, and it creates no folders.
    EXPECT_EQ(missing.Open(dir.file("no/such/folder.log").c_str(), 800, true), -10);
    EXPECT_FALSE(missing.IsOpen());
    missing.Write(LOGLEVEL_FATAL, "dropped");
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

TEST(Logger, LineCarriesTimeTagTextAndPlace)
{
    TempDir dir;
    Logger log;
    ASSERT_EQ(log.Open(dir.file("a.log").c_str(), 1000, false), 0);
    EXPECT_TRUE(log.IsOpen());
    log.Write("/src/legacy/CmdClient.cpp", 42, LOGLEVEL_DEBUG, "hello %d %s", 5, "x");
    log.Write("NoSlash.cpp", 7, LOGLEVEL_INFO, "plain");
    // A '%' in the file name is printed literally, not used as a format.
    log.Write("/odd/100%s.cpp", 3, LOGLEVEL_INFO, "pct");
    log.Write(LOGLEVEL_ERROR, "ErrorCode=%d -> %s", -1, "msg [f.cpp:1]");
    log.Close();
    EXPECT_FALSE(log.IsOpen());

    auto lines = Lines(ReadAll(dir.file("a.log")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(std::string(kStamp) + "DEBUG \\| hello 5 x \\[CmdClient\\.cpp:42\\]")))
        << lines[0];
    EXPECT_EQ(lines[1].substr(13), "INFO  | plain [NoSlash.cpp:7]");
    EXPECT_EQ(lines[2].substr(13), "INFO  | pct [100%s.cpp:3]");
    EXPECT_EQ(lines[3].substr(13), "ERROR | ErrorCode=-1 -> msg [f.cpp:1]");
}

TEST(Logger, EveryLevelHasItsTag)
{
    // Levels run from 0 to 800 in steps of 100; any value between or outside them gets "UNKNOWN".
    // Six-letter tags are padded to width, and seven-letter ones are followed directly by "|".
    const std::pair<LogLevel, const char*> cases[] = {
        {0, "FATAL "},   {100, "ALERT "}, {200, "CRIT  "},  {300, "ERROR "},  {400, "WARN  "}, {500, "NOTICE"},
        {600, "INFO  "}, {700, "DEBUG "}, {800, "VERBOSE"}, {250, "UNKNOWN"}, {-1, "UNKNOWN"}, {900, "UNKNOWN"},
    };
    TempDir dir;
    Logger log;
    ASSERT_EQ(log.Open(dir.file("t.log").c_str(), 1000, false), 0);
    for (const auto& c : cases)
        log.Write(c.first, "t");
    log.Close();
    auto lines = Lines(ReadAll(dir.file("t.log")));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(13), std::string(cases[i].second) + "| t");
}

TEST(Logger, ThresholdDropsLessSevereLines)
{
    TempDir dir;
    Logger log;
    // Threshold 600 keeps INFO (600) and drops DEBUG (700); raising it with SetLevel to 800 lets
    // VERBOSE through.
    ASSERT_EQ(log.Open(dir.file("t.log").c_str(), 600, false), 0);
    log.Write(LOGLEVEL_DEBUG, "debug");
    log.Write(LOGLEVEL_INFO, "info");
    log.SetLevel(LOGLEVEL_VERBOSE);
    log.Write(LOGLEVEL_VERBOSE, "verbose");
    log.Close();
    auto lines = Lines(ReadAll(dir.file("t.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(13), "INFO  | info");
    EXPECT_EQ(lines[1].substr(13), "VERBOSE| verbose");
}

TEST(Logger, TextOfAreaSizeIsReplacedByOverflowNotice)
{
    TempDir dir;
    Logger log;
    ASSERT_EQ(log.Open(dir.file("t.log").c_str(), 700, false), 0);
    const std::string fits(1023, 'a');
    const std::string over(1024, 'b');
    // 1023 characters of text fit. 1024 do not, and the whole text is replaced by the overflow
    // notice with that size.
    log.Write(LOGLEVEL_INFO, "%s", fits.c_str());
    log.Write(LOGLEVEL_INFO, "%s", over.c_str());
    log.Close();
    auto lines = Lines(ReadAll(dir.file("t.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(13), "INFO  | " + fits);
    EXPECT_EQ(lines[1].substr(13), "INFO  | Logger: BUFFER OVERFLOW! size=1024");
}

TEST(Logger, ReopenTruncatesOrAppendsAndLeavesTheOldFile)
{
    TempDir dir;
    {
        std::ofstream(dir.file("new.log")) << "old content\n";
        std::ofstream(dir.file("kept.log")) << "kept\n";
    }
    Logger log;
    ASSERT_EQ(log.Open(dir.file("first.log").c_str(), 700, false), 0);
    log.Write(LOGLEVEL_INFO, "one");
    // Opening another file closes the first, which keeps its line. append false truncates new.log,
    // while true keeps kept.log's content and adds after it.
    ASSERT_EQ(log.Open(dir.file("new.log").c_str(), 700, false), 0);
    log.Write(LOGLEVEL_INFO, "two");
    ASSERT_EQ(log.Open(dir.file("kept.log").c_str(), 700, true), 0);
    log.Write(LOGLEVEL_INFO, "three");
    log.Close();

    auto first = Lines(ReadAll(dir.file("first.log")));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].substr(13), "INFO  | one");
    auto fresh = Lines(ReadAll(dir.file("new.log")));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].substr(13), "INFO  | two");
    auto kept = Lines(ReadAll(dir.file("kept.log")));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], "kept");
    EXPECT_EQ(kept[1].substr(13), "INFO  | three");
}

TEST(Logger, ConsoleWriterGoesToStandardError)
{
    Logger log;
    // A nullptr path sends lines to standard error, and the logger still counts as open.
    ASSERT_EQ(log.Open(nullptr, 700, false), 0);
    EXPECT_TRUE(log.IsOpen());
    testing::internal::CaptureStderr();
    log.Write("dir/Console.cpp", 9, LOGLEVEL_DEBUG, "to %s", "stderr");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(err, std::regex(std::string(kStamp) + "DEBUG \\| to stderr \\[Console\\.cpp:9\\]\n")))
        << err;
}

TEST(Logger, LinesFromSeveralThreadsNeverInterleave)
{
    TempDir dir;
    Logger log;
    ASSERT_EQ(log.Open(dir.file("t.log").c_str(), 700, false), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i)
                log.Write("w.cpp", i, LOGLEVEL_INFO, "thread %d line %d %s", t, i, std::string(100, 'x').c_str());
        });
    }
    for (auto& th : threads)
        th.join();
    log.Close();
    auto lines = Lines(ReadAll(dir.file("t.log")));
    ASSERT_EQ(lines.size(), 800u);
    const std::regex shape(std::string(kStamp) + "INFO  \\| thread \\d line \\d+ x{100} \\[w\\.cpp:\\d+\\]");
    for (const auto& l : lines)
        ASSERT_TRUE(std::regex_match(l, shape)) << l;
}

// The SDK log opens its file like the application log: owner-only, never
// through a symbolic link, never truncating a file another user owns.
TEST(Logger, FileIsOwnerOnlyAndNeverAnotherUsersOrALink)
{
    TempDir dir;
    {
        Logger log;
        // A new file is created with read and write for the owner only.
        ASSERT_EQ(log.Open(dir.file("new.log").c_str(), 800, false), 0);
        struct stat st
        {
        };
        ASSERT_EQ(::stat(dir.file("new.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    std::ofstream(dir.file("target.txt")) << "keep me";
    ASSERT_EQ(::symlink(dir.file("target.txt").c_str(), dir.file("link.log").c_str()), 0);
    std::ofstream(dir.file("theirs.log")) << "keep me";
    // chown to another user works only with privilege; without it the "theirs.log" case is
    // skipped.
    const bool canChown = ::chown(dir.file("theirs.log").c_str(), 65534, 65534) == 0;
    for (const char* name : {"link.log", "theirs.log"}) {
        if (std::string(name) == "theirs.log" && !canChown)
            continue; // only root can give a file away
        SCOPED_TRACE(name);
        for (bool append : {false, true}) {
            Logger log;
            // Both truncating and appending opens fail with -10, and neither the link's target nor
            // the other user's file is changed.
            EXPECT_EQ(log.Open(dir.file(name).c_str(), 800, append), -10);
            EXPECT_FALSE(log.IsOpen());
        }
    }
    EXPECT_EQ(ReadAll(dir.file("target.txt")), "keep me");
    EXPECT_EQ(ReadAll(dir.file("theirs.log")), "keep me");
}
