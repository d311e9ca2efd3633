/*
 * Checks the file byte source. Reading ranges at many offsets of an opened fixture must return
 * exactly the file's own bytes, and a missing path or a folder must fail to open with a message.
 */
#include "ByteSource.h"
#include "ReaderTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The file source serves small reads from a read-ahead buffer: every read,
// inside it, across its end or past the file's end, gives the file's bytes.
TEST(FileSource, ReadsGiveTheFilesBytesWhereverTheyFall) {
    const std::string path = FixturePath("arj/m1.arj");
    const TBytes file = ReadBytes(path);
    std::string error;
    auto source = OpenFileSource(path, error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->Size(), file.size());

    struct TRead {
        uint64_t offset;
        size_t size;
    } reads[] = {{0, 4},
                 {2, 30},
                 {16380, 8},
                 {16384, 1},
                 {5, 3},
                 {100, 9000},
                 {30000, 700},
                 {29990, 20},
                 {file.size() - 3, 10},
                 {file.size() + 5, 4}};
    for (const TRead& r : reads) {
        SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.size));
        TBytes got(r.size);
        int64_t n = source->ReadAt(r.offset, got.data(), r.size);
        // Reads past the end are clipped: at file.size() - 3 a 10-byte read returns 3, and at
        // file.size() + 5 it returns 0.
        size_t expected =
            r.offset >= file.size() ? 0 : std::min<size_t>(r.size, file.size() - r.offset);
        ASSERT_EQ(n, static_cast<int64_t>(expected));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n,
                               file.begin() + static_cast<std::ptrdiff_t>(r.offset)));
    }
}

TEST(FileSource, RefusesWhatIsNotAReadableFile) {
    // A folder path exists but is not a readable file, so it is refused like a missing one.
    for (const std::string& path : {FixturePath("arj/no-such.arj"), FixturePath("arj")}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(OpenFileSource(path, error));
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
