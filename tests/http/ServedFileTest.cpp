/*
 * Builds a small tree under a root folder with three symbolic links: to a sibling file, to a
 * folder inside the root, and to the folder above the root. It opens the root as a directory
 * descriptor and checks that OpenBeneath and OpenBeneathByWalk give the same TOpened result for
 * each relative path. A File result comes with an open descriptor to the file's bytes and a stat
 * holding its size.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "http/SiaServedFile.h"
#include "platform/FileDescriptor.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

using TOpen = TOpened (*)(int, const std::string&, int&, struct stat&);

TEST(ServedFile, OpensRegularFilesBelowTheRootAndFollowsNoLinkOnTheWay) {
    TTempFolder base;
    const std::string root = base.Path() + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/real").c_str(), 0700), 0);
    WriteFile(root + "/real/page.htm", "inside");
    WriteFile(base.Path() + "/secret.htm", "outside");
    // Every link is relative, so whether it is refused cannot depend on an absolute target.
    ASSERT_EQ(symlink("page.htm", (root + "/real/alias.htm").c_str()), 0);
    ASSERT_EQ(symlink("real", (root + "/linked").c_str()), 0);
    ASSERT_EQ(symlink("..", (root + "/up").c_str()), 0);
    const TFileDescriptor folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.Get(), 0);

    const struct {
        const char* relative;
        TOpened expected;
    } cases[] = {
        {"real/page.htm", TOpened::File},
        {"real/alias.htm", TOpened::Refused},  // a link as the last component
        {"linked/page.htm", TOpened::Refused}, // a linked folder, though it stays inside
        {"up/secret.htm", TOpened::Refused},
        {"../secret.htm", TOpened::Refused},
        {"real/missing.htm", TOpened::NoFile},
        {"real/page.htm/x", TOpened::NoFile},
        {"real", TOpened::NoFile}, // a folder is no file to serve
    };
    // The kernel's confinement and the walk for kernels without it agree.
    for (const TOpen open : {&OpenBeneath, &OpenBeneathByWalk}) {
        for (const auto& c : cases) {
            // fd starts at -1, so for any result other than File the check below requires that no
            // descriptor was left in it.
            int fd = -1;
            struct stat st;
            EXPECT_EQ(open(folder.Get(), c.relative, fd, st), c.expected) << c.relative;
            if (c.expected != TOpened::File) {
                EXPECT_EQ(fd, -1) << c.relative;
                continue;
            }
            const TFileDescriptor file(fd);
            char text[16] = {};
            // pread reads from offset 0 regardless of the descriptor's position; the array was
            // zero-filled, so the six bytes of "inside" are followed by a terminator for the
            // string built next.
            EXPECT_EQ(pread(fd, text, sizeof text, 0), 6);
            EXPECT_EQ(std::string(text), "inside");
            EXPECT_EQ(st.st_size, 6);
        }
    }
}

} // namespace
