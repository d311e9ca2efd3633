// Memory the core decoded into comes back to the system once the process is
// idle. Runs alone in its process, with a short idle limit and, under
// AddressSanitizer, without its quarantine, which holds freed memory on
// purpose.
#include "core/LibarchiveReader.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=0";
}
#endif
#endif

namespace {

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// Waits for a condition that a background thread brings about.
template <typename TCondition> bool Eventually(TCondition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(IdleMemory, DecodedEntriesAreFreedAndReturnedOnceIdle) {
    setenv("VOLNIX_DECODER_IDLE_SECONDS", "1", 1);
    TTempFolder folder;
    // Incompressible entries, so the archive is no bomb and gzip is quick.
    constexpr size_t kEntries = 32, kEntrySize = 1 << 20;
    std::mt19937_64 random(21);
    std::string names;
    for (size_t i = 0; i < kEntries; ++i) {
        std::string bytes(kEntrySize, '\0');
        for (char& c : bytes)
            c = char(random());
        const std::string name = 'e' + std::to_string(i);
        WriteFile(folder / name, bytes);
        names += ' ' + name;
    }
    ASSERT_EQ(std::system(("cd " + folder.Path() + " && tar --gzip -cf site.tgz" + names).c_str()),
              0);

    const size_t before = ResidentBytes();
    {
        auto reader = MakeLibarchiveReader(TLibarchiveFormat::Tar);
        std::string error;
        ASSERT_TRUE(reader->Open(folder / "site.tgz", error)) << error;
        // Every entry before the last is kept on the way to it.
        size_t received = 0;
        ASSERT_TRUE(reader->Extract(
            kEntries - 1,
            [&](const void*, size_t size) {
                received += size;
                return true;
            },
            error))
            << error;
        EXPECT_EQ(received, kEntrySize);
    }
    ASSERT_GE(DecodedBytesKept(), (kEntries - 1) * kEntrySize);
    const size_t busy = ResidentBytes();
    ASSERT_GE(busy, before + 24 * kEntrySize) << "the kept entries should show in RSS";

    ASSERT_TRUE(Eventually([] { return DecodedBytesKept() == 0; }))
        << "decoded entries still kept after the idle limit";
    EXPECT_TRUE(Eventually([&] { return ResidentBytes() < before + 8 * kEntrySize; }))
        << "RSS before " << before / kEntrySize << " MiB, busy " << busy / kEntrySize
        << " MiB, idle " << ResidentBytes() / kEntrySize << " MiB";
}

} // namespace
