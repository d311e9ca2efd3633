// Solid archives decoded by many threads at once stay within the memory
// budget: each open decoder is counted at its dictionary, those that do not
// fit wait for others, and every request is still answered with the right
// bytes, also when one decoder alone is larger than the budget.
#include "core/LibarchiveReader.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr size_t MiB = 1 << 20;

std::string Numbered(const char* pattern, int n) {
    char text[32];
    snprintf(text, sizeof text, pattern, n);
    return text;
}

struct TArchive {
    std::string path;
    TLibarchiveFormat format;
    std::vector<std::string> names;
};

class DecoderBudget : public testing::Test {
protected:
    void SetUp() override {
        // Text of its own in each file, so that no two entries are alike.
        std::mt19937 random(21);
        for (int a = 0; a < 4; ++a) {
            TArchive archive{folder / Numbered("a%d.tar.xz", a), TLibarchiveFormat::Tar, {}};
            std::string names;
            for (int f = 0; f < 5; ++f) {
                const std::string name = Numbered("p%d-", a) + std::to_string(f);
                std::string text;
                while (text.size() < 40000)
                    text += Numbered("word%d ", int(random() % 5000));
                WriteFile(folder / name, text);
                archive.names.push_back(name);
                names += ' ' + name;
            }
            // 64 MiB stated, as xz -9 writes it; piped, so xz keeps it.
            Make("tar -c" + names + " | xz --lzma2=dict=64MiB > " + archive.path);
            archives.push_back(archive);
        }
        Make("cat p0-0 | 7zz a -bso0 -si'p0-0' -md=64m " + (folder / "one.7z"));
        archives.push_back({folder / "one.7z", TLibarchiveFormat::SevenZip, {"p0-0"}});
    }

    void TearDown() override { SetMemoryBudget(256 * MiB); }

    void Make(const std::string& command) {
        ASSERT_EQ(std::system(("cd " + folder.Path() + " && " + command).c_str()), 0) << command;
    }

    // Every entry of every archive, by threads at once, each in an order of
    // its own; each request a reader of its own, as the libraries make one.
    void RequestEverything(int threads) {
        ResetDecoderPeak();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([this, t] {
                std::vector<std::pair<size_t, size_t>> requests;
                for (size_t a = 0; a < archives.size(); ++a)
                    for (size_t e = 0; e < archives[a].names.size(); ++e)
                        requests.emplace_back(a, e);
                std::shuffle(requests.begin(), requests.end(), std::mt19937(t));
                for (auto [a, e] : requests)
                    Request(archives[a], e);
            });
        for (std::thread& worker : workers)
            worker.join();
    }

    void Request(const TArchive& archive, size_t e) {
        auto reader = MakeLibarchiveReader(archive.format);
        std::string error, bytes;
        bool ok = reader->Open(archive.path, error);
        size_t index = 0;
        while (ok && index < reader->Entries().size() &&
               reader->Entries()[index].name != archive.names[e])
            ++index;
        ok = ok && reader->Extract(
                       index,
                       [&](const void* data, size_t size) {
                           bytes.append(static_cast<const char*>(data), size);
                           return true;
                       },
                       error);
        if (ok && bytes == ReadFile(folder / archive.names[e]))
            return;
        std::lock_guard lock(mutex);
        failures.push_back(archive.names[e] + ": " + (ok ? "wrong bytes" : error));
    }

    TTempFolder folder;
    std::vector<TArchive> archives;
    std::mutex mutex;
    std::vector<std::string> failures;
};

TEST_F(DecoderBudget, ConcurrentDecodersStayWithinIt) {
    // Room for two of the 64 MiB decoders beside the listings.
    SetMemoryBudget(160 * MiB);
    RequestEverything(6);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first " << failures[0];
    const TDecoderMemory memory = DecoderMemory();
    EXPECT_GE(memory.peak, 64 * MiB) << "each decoder counted at its dictionary";
    EXPECT_LE(memory.peak, memory.limit);
    EXPECT_LE(memory.held + DecodedBytesKept(), 160 * MiB) << "decoded entries made room";
}

TEST_F(DecoderBudget, ADecoderLargerThanItStillServesAlone) {
    SetMemoryBudget(16 * MiB);
    RequestEverything(4);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first " << failures[0];
    const TDecoderMemory memory = DecoderMemory();
    EXPECT_GE(memory.peak, 64 * MiB);
    EXPECT_LT(memory.peak, 2 * 64 * MiB) << "one decoder at a time";
}

} // namespace
