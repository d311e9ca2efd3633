/*
 * Tests WriteErrorLog, which appends records of four lines (time, url, path, msg) to
 * ErrorLogFileName in the current folder, with a dashed separator between records and CR LF line
 * ends. A fixture makes a temporary folder current, so each test starts without a log. Lines
 * splits the file and fails the test if text follows the last CR LF. The tests cover continuing an
 * existing file, trimming to a size cap, refusing a symbolic link, escaping control characters,
 * the time format and writers on several threads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/SiaErrorLog.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

// Splits on CR LF only, so a bare LF stays inside a line; for "a\r\nb\r\n" it returns two lines
// and start ends at 6, equal to the size.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

class ErrorLog : public ::testing::Test {
protected:
    TTempFolder folder;
    // Declared after folder, so the folder exists before it becomes current; WriteErrorLog writes
    // relative to it.
    TCurrentFolderScope here{folder.Path()};
    std::string Log() const { return ReadFile(folder.Path() + "/" + ErrorLogFileName); }
};

TEST_F(ErrorLog, SeparatorOnlyBetweenRecords) {
    WriteErrorLog("/a/b.htm", "/w/a/b.htm", "broken");
    auto lines = Lines(Log());
    // A single record takes four lines, with no separator before it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("time=", 0), 0u);
    EXPECT_GT(lines[0].size(), 5u);
    EXPECT_EQ(lines[1], "url=/a/b.htm");
    EXPECT_EQ(lines[2], "path=/w/a/b.htm");
    EXPECT_EQ(lines[3], "msg=broken");

    WriteErrorLog("/c", "/w/c", "again");
    lines = Lines(Log());
    // The second record adds one separator and four more lines: 4 + 1 + 4 = 9.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[4], "---------------------------");
    EXPECT_EQ(lines[6], "url=/c");
}

TEST_F(ErrorLog, ExistingFileIsContinuedOnANewLine) {
    WriteFile(ErrorLogFileName, "old text without line end");
    WriteErrorLog("/u", "/p", "m");
    const auto lines = Lines(Log());
    // The old line, a separator, then the four record lines: 6 in all.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "old text without line end");
    EXPECT_EQ(lines[1], "---------------------------");
    EXPECT_EQ(lines[3], "url=/u");
}

TEST_F(ErrorLog, LogKeepsItsNewestWholeRecordsWithinItsCap) {
    constexpr size_t Cap = 4000;
    for (int i = 0; i < 200; ++i) {
        WriteErrorLog("/page" + std::to_string(i) + ".htm", "/p", "m", Cap);
        ASSERT_LE(Log().size(), Cap) << i;
    }
    const auto lines = Lines(Log());
    ASSERT_GE(lines.size(), 9u); // at least two records survive
    // n whole records take 5n − 1 lines, so the count modulo 5 is 4 only when no record was cut
    // part way.
    ASSERT_EQ(lines.size() % 5, 4u);
    EXPECT_EQ(lines[0].rfind("time=", 0), 0u);
    // The records left are the newest, in order.
    const size_t records = (lines.size() + 1) / 5;
    for (size_t r = 0; r < records; ++r) {
        // Record r of n left must be page 200 − n + r; with 3 left they are pages 197, 198 and
        // 199.
        EXPECT_EQ(lines[r * 5 + 1], "url=/page" + std::to_string(200 - records + r) + ".htm");
        if (r > 0) {
            EXPECT_EQ(lines[r * 5 - 1], "---------------------------");
        }
    }
}

TEST_F(ErrorLog, LogIsNeverWrittenThroughALink) {
    const std::string target = folder.Path() + "/target.txt";
    WriteFile(target, "precious");
    // The log name is made a link to a file elsewhere; writing must throw and leave that file
    // unchanged.
    ASSERT_EQ(symlink(target.c_str(), ErrorLogFileName), 0);
    EXPECT_THROW(WriteErrorLog("/u", "/p", "m"), std::runtime_error);
    EXPECT_EQ(ReadFile(target), "precious");
}

TEST_F(ErrorLog, ControlCharactersCannotForgeLines) {
    WriteErrorLog("/a\r\nmsg=forged", "/p", "m");
    const auto lines = Lines(Log());
    ASSERT_EQ(lines.size(), 4u);
    // CR and LF are written as %0D and %0A, so the injected text stays on the url line and no msg
    // line is forged.
    EXPECT_EQ(lines[1], "url=/a%0D%0Amsg=forged");
}

TEST(ErrorLogTime, MidnightShowsTheDateOnly) {
    std::tm midnight{};
    // tm_year counts from 1900 and tm_mon from zero; the clock fields stay zero, so this time is
    // exactly midnight.
    midnight.tm_year = 124;
    midnight.tm_mon = 2;
    midnight.tm_mday = 5;
    char date[64], dateTime[64];
    std::strftime(date, sizeof date, "%x", &midnight);
    // Midnight with 0 shows only the date, midnight with 1 shows date and time, and one second
    // past midnight with 0 shows both.
    EXPECT_EQ(ErrorLogTime(midnight, 0), date);
    std::strftime(dateTime, sizeof dateTime, "%x %X", &midnight);
    EXPECT_EQ(ErrorLogTime(midnight, 1), dateTime);
    std::tm later = midnight;
    later.tm_sec = 1;
    std::strftime(dateTime, sizeof dateTime, "%x %X", &later);
    EXPECT_EQ(ErrorLogTime(later, 0), dateTime);
}

TEST(ErrorLogConcurrency, ConcurrentRecordsStayWholeAndComplete) {
    TTempFolder folder;
    TCurrentFolderScope here(folder.Path());
    constexpr int Threads = 8, Records = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([t] {
            for (int r = 0; r < Records; ++r) {
                const std::string id = std::to_string(t) + "-" + std::to_string(r);
                WriteErrorLog("/url-" + id, "/path-" + id, "msg-" + id);
            }
        });
    for (auto& writer : writers)
        writer.join();

    const auto lines = Lines(ReadFile(folder.Path() + "/" + ErrorLogFileName));
    // Threads × Records records of five lines each, less the separator missing before the first: 8
    // × 40 × 5 − 1 = 1599.
    ASSERT_EQ(lines.size(), size_t(Threads * Records * 5 - 1));
    std::set<std::string> seen;
    for (size_t i = 0; i < lines.size(); i += 5) {
        if (i > 0) {
            EXPECT_EQ(lines[i - 1], "---------------------------");
        }
        // The id is read from the url line and must match the path and msg lines of the same
        // record, so interleaved writes show up as mismatches.
        const std::string id = lines[i + 1].substr(std::string("url=/url-").size());
        EXPECT_EQ(lines[i + 2], "path=/path-" + id);
        EXPECT_EQ(lines[i + 3], "msg=msg-" + id);
        seen.insert(id);
    }
    // 320 distinct ids together with the exact line count mean each record appears exactly once.
    EXPECT_EQ(seen.size(), size_t(Threads * Records));
}

} // namespace
