// What an open decoder is counted at, read from archives made by the real
// tools: the dictionary the file states, whatever the data's size.
#include "core/DecoderCost.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t MiB = 1 << 20;

// One archive, made by a shell command, and the range its counted cost must fall in.
struct TCase {
    const char* name;
    const char* command; // makes "a.out" from page.txt in the current folder
    TLibarchiveFormat format;
    // Bounds in MiB: cost must be at least atLeastMib and below belowMib. For example, 64 and 66
    // accept a 64 MiB dictionary plus up to just under 2 MiB more. The case cut to 100 bytes must
    // still be counted at 64 MiB or more.
    size_t atLeastMib, belowMib;
};

// Piped, the tools cannot shrink the dictionary to the data's size.
const TCase kCases[] = {
    {"7z, LZMA2 64 MiB", "cat page.txt | 7zz a -bso0 -t7z -si'page.txt' -md=64m a.out",
     TLibarchiveFormat::SevenZip, 64, 66},
    {"7z, plain header", "cat page.txt | 7zz a -bso0 -t7z -mhc=off -si'page.txt' -md=16m a.out",
     TLibarchiveFormat::SevenZip, 16, 18},
    {"7z, LZMA 32 MiB", "cat page.txt | 7zz a -bso0 -t7z -m0=LZMA:d=32m -si'page.txt' a.out",
     TLibarchiveFormat::SevenZip, 32, 34},
    {"7z, PPMd 64 MiB", "cat page.txt | 7zz a -bso0 -t7z -m0=PPMd:mem=64m -si'page.txt' a.out",
     TLibarchiveFormat::SevenZip, 64, 66},
    {"7z, bzip2", "7zz a -bso0 -t7z -m0=BZip2 a.out page.txt", TLibarchiveFormat::SevenZip, 3, 5},
    {"7z, small file", "7zz a -bso0 -t7z a.out page.txt", TLibarchiveFormat::SevenZip, 0, 2},
    {"7z, cut short", "7zz a -bso0 -t7z a.out page.txt && truncate -s 100 a.out",
     TLibarchiveFormat::SevenZip, 64, 100},
    {"xz, 64 MiB", "tar -c page.txt | xz --lzma2=dict=64MiB > a.out", TLibarchiveFormat::Tar, 64,
     66},
    {"lzma, 32 MiB", "tar -c page.txt | xz --format=lzma --lzma1=dict=32MiB > a.out",
     TLibarchiveFormat::Tar, 32, 34},
    {"zstd, 128 MiB window", "tar -c page.txt | zstd -q --long=27 > a.out", TLibarchiveFormat::Tar,
     128, 130},
    {"bzip2 -9", "tar -c page.txt | bzip2 -9 > a.out", TLibarchiveFormat::Tar, 3, 5},
    {"bzip2 -1", "tar -c page.txt | bzip2 -1 > a.out", TLibarchiveFormat::Tar, 0, 2},
    {"gzip", "tar -c page.txt | gzip > a.out", TLibarchiveFormat::Tar, 0, 2},
    {"tar", "tar -cf a.out page.txt", TLibarchiveFormat::Tar, 0, 2},
};

TEST(DecoderCost, ReadsTheDictionaryTheArchiveStates) {
    TTempFolder folder;
    std::string page;
    // 7919 times i modulo 100003 makes the numbers jump around, so lines seldom repeat, and the
    // page grows to about 200000 bytes.
    for (int i = 0; page.size() < 200000; ++i)
        page += "<p>line " + std::to_string(i * 7919 % 100003) + " of the page</p>\n";
    WriteFile(folder / "page.txt", page);
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, because 7zz a adds to an existing archive instead of replacing
        // it.
        unlink((folder / "a.out").c_str());
        // An ASSERT inside the loop stops the whole test at the first command that fails;
        // SCOPED_TRACE names the case in the report.
        ASSERT_EQ(std::system(("cd " + folder.Path() + " && " + c.command).c_str()), 0);
        const int fd = open((folder / "a.out").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The cost is read from the open descriptor, given only the format the case states.
        const size_t cost = DecoderCost(c.format, fd);
        close(fd);
        EXPECT_GE(cost, c.atLeastMib * MiB);
        EXPECT_LT(cost, c.belowMib * MiB);
    }
}

} // namespace
