// Conversions on many threads at once: each descriptor, lent from the shared
// pool, must serve one conversion at a time and come back clean, failed
// conversions included.
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(CodePageConcurrency, ConversionsOnManyThreadsEachGetTheirOwnResult) {
    const TCodePage saved = SystemCodePage();
    SetSystemCodePage(TCodePage::Cp932);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 300; ++i) {
                const std::string number = std::to_string(t * 1000 + i);
                // あ, 表 (trail byte 5C), the number: distinct for each call.
                const std::string cp932 = "\x82\xA0\x95\x5C" + number;
                std::u16string wide = u"\u3042\u8868";
                wide.append(number.begin(), number.end());
                if (AnsiToUtf16(cp932) != wide || Utf16ToAnsi(wide) != cp932)
                    ++wrong;
                // A conversion that fails halfway gives its descriptor back too.
                if (Utf8ToUtf16("\xE3\x81\x82" + number + "\xE3\x81").has_value())
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    SetSystemCodePage(saved);
    EXPECT_EQ(wrong, 0);
}

} // namespace
