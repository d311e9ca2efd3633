// Several threads using the libraries at once: the program serialises its
// extractions, but listing may run on another thread meanwhile.
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/TempFolder.h"
#include "volnix-abi/ArchiverApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

// glibc guards its time-zone state (mktime, used by libarchive for DOS
// times) and the converters iconv loads and unloads with locks of its own,
// which ThreadSanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() {
    // Each line of the returned text is one ThreadSanitizer suppression of the form race:function;
    // a race reported inside a function of that name is not shown.
    return "race:tzset_internal\nrace:_dl_close_worker\nrace:_dl_check_map_versions\n";
}

namespace {

// Every fixture named below is joined to this folder with a slash; the help-file jobs reach one
// level up with "../books/".
const std::string kFixtures = FIXTURES;

// Each job gets its own thread, which lists its archive and then extracts one entry into a fresh
// temporary folder, ten rounds over. Failures are only counted, in an atomic, and checked once
// after every thread has joined.
TEST(ArchiverConcurrency, ListingAndExtractingFromSeveralThreads) {
    struct TJob {
        const char* dll;
        const char* prefix;
        const char* fixture;
        // Before running, the first ARC in the text is replaced by the archive path and then the
        // first DEST by the temporary folder, so every command must hold both tokens.
        std::string command; // %s: destination folder
        // Used twice: as the name that must appear in the listing, and as the path under the
        // temporary folder where the extracted file must exist.
        const char* entry;
    };
    const std::vector<TJob> jobs = {
        {"unzip32.dll", "UnZip", "fixture.zip",
         "-x -o --i  \"ARC\" \"DEST/\" \"日本語/ページ.html\" ", "日本語/ページ.html"},
        {"unzip32.dll", "UnZip", "cp932.zip", "-x -o --i  \"ARC\" \"DEST/\" \"表示.txt\" ",
         "表示.txt"},
        {"unlha32.dll", "Unlha", "cp932.lzh",
         "x -+ -c1 -n1 -jse1 -jso1  \"ARC\" \"DEST/\" \"表示.txt\" ", "表示.txt"},
        {"7-zip32.dll", "SevenZip", "fixture.7z",
         "x -aoa -ms=off -hide \"-oDEST/\"  \"ARC\" \"big.txt\" ", "big.txt"},
        // Two threads on one help file, whose opened file is kept between commands.
        {"chm32.dll", "Chm", "../books/help.chm", "x -o  \"ARC\" \"DEST/\" \"intro.html\" ",
         "intro.html"},
        {"chm32.dll", "Chm", "../books/help.chm",
         "x -o  \"ARC\" \"DEST/\" \"chapter2/deep/page.html\" ", "chapter2/deep/page.html"},
    };
    // Loaded once and kept, as the program keeps them.
    std::vector<TModuleHandle> modules;
    // modules[i] belongs to jobs[i], so a library named by two jobs is loaded twice here and freed
    // twice at the end.
    for (const auto& job : jobs)
        modules.push_back(LoadLibrary(job.dll));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i) {
        // The job is taken by reference into the vector, which lives until after the joins below;
        // the module handle is copied.
        threads.emplace_back([&job = jobs[i], module = modules[i], &failures] {
            std::string prefix = job.prefix;
            auto open =
                reinterpret_cast<TArcOpenArchive>(GetProcAddress(module, prefix + "OpenArchive"));
            auto first =
                reinterpret_cast<TArcFindFirst>(GetProcAddress(module, prefix + "FindFirst"));
            auto next = reinterpret_cast<TArcFindNext>(GetProcAddress(module, prefix + "FindNext"));
            auto close =
                reinterpret_cast<TArcCloseArchive>(GetProcAddress(module, prefix + "CloseArchive"));
            auto run = reinterpret_cast<TArcMain>(GetProcAddress(module, prefix));
            const std::string archive = kFixtures + "/" + job.fixture;
            for (int round = 0; round < 10; ++round) {
                // The listing is closed before the extraction starts, so within one thread the two
                // never overlap; across threads they do.
                HARC arc = open(nullptr, archive.c_str(), M_LIST_MODE);
                TIndivisualInfo info{};
                bool listed = false;
                // FindFirst and FindNext return 0 while they yield an entry, so the loop ends at
                // the first non-zero result; listed turns true once any name matches the entry
                // exactly.
                for (int r = first(arc, "*", &info); r == 0; r = next(arc, &info))
                    listed = listed || std::string(info.szFileName) == job.entry;
                close(arc);
                TTempFolder folder;
                std::string command = job.command;
                command.replace(command.find("ARC"), 3, archive);
                command.replace(command.find("DEST"), 4, folder.Path());
                // A round counts as one failure if the entry was not listed, the command returned
                // non-zero, or the file is missing. Six jobs of ten rounds each allow at most 60.
                if (!listed || run(nullptr, command.c_str(), nullptr, 0) != 0 ||
                    !FileExists(folder / job.entry))
                    ++failures;
            }
        });
    }
    // Every thread is joined before the libraries are freed, so no call can run into an unloaded
    // module.
    for (auto& thread : threads)
        thread.join();
    for (TModuleHandle module : modules)
        FreeLibrary(module);
    EXPECT_EQ(failures.load(), 0);
}

// A single tar32.dll handle and its Tar entry point serve all four threads.
TEST(ArchiverConcurrency, ThreadsBrowseSolidArchivesThroughSharedDecoders) {
    // Two archives of one library, two threads on each: the open decoders and
    // the memory of decoded entries are shared by all four.
    const std::vector<std::string> names = {"index.html",   "docs/a b.txt", "docs/#hash.txt",
                                            "docs/[1].htm", "-dash.txt",    "big.txt"};
    TModuleHandle module = LoadLibrary("tar32.dll");
    ASSERT_NE(module, nullptr);
    auto run = reinterpret_cast<TArcMain>(GetProcAddress(module, "Tar"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Each fixture appears twice, so two threads work on each archive at once.
    for (const char* fixture : {"fixture.tgz", "fixture.tar.xz", "fixture.tgz", "fixture.tar.xz"}) {
        // seed is read before emplace_back adds the thread, so the threads get seeds 0 to 3 and
        // the two on one archive request its entries in different orders.
        threads.emplace_back([&, fixture, seed = threads.size()] {
            const std::string archive = kFixtures + "/" + fixture;
            std::vector<std::string> order = names;
            std::mt19937 random(static_cast<unsigned>(seed));
            for (int round = 0; round < 5; ++round) {
                // The engine is not reseeded, so each round takes a new order, yet the order for a
                // given seed is the same on every run.
                std::shuffle(order.begin(), order.end(), random);
                for (const std::string& name : order) {
                    TTempFolder folder;
                    const std::string command = "x --display-dialog=0  -f \"" + archive +
                                                "\" -o \"" + folder.Path() + "/\" \"" + name +
                                                "\" ";
                    // The extracted bytes are compared with the unpacked copy under tree/, so an
                    // entry decoded from the wrong place or cut short fails as well.
                    if (run(nullptr, command.c_str(), nullptr, 0) != 0 ||
                        ReadFile(folder / name) != ReadFile(kFixtures + "/tree/" + name))
                        ++failures;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Freed only after the joins, for the same reason as in the first test.
    FreeLibrary(module);
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
