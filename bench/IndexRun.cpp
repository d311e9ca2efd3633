// Indexes one archive as the program does and searches it:
//   index-run ARCHIVE CACHE-FOLDER [QUERIES]
// opens ARCHIVE as a site archive, indexes it with the program's indexer
// into CACHE-FOLDER (empty it first for a cold run), then runs each query of
// the file QUERIES (one a line) against the index. Prints one line each:
//   list_ms, index_ms, pages, index_bytes, thread_cpu_ms NAME MS for each
//   thread of the process, then query_ms for each query, then
//   hits_of_first_query and peak_rss_kib.
// A thread's CPU time does not depend on what else the machine runs, unlike
// the wall time of threads at idle priority: the busiest thread's is the
// wall time indexing would take with a core of its own for each thread.
#include "platform/Paths.h"
#include "search/SiaIndexer.h"
#include "site/SiaUnpacker.h"
#include "site/SiaUtils.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

static uint64_t BytesBelow(const std::string& folder) {
    uint64_t bytes = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            if (lstat((folder + "/" + name).c_str(), &st) != 0)
                continue;
            bytes += S_ISDIR(st.st_mode) ? BytesBelow(folder + "/" + name) : uint64_t(st.st_size);
        }
        closedir(dir);
    }
    return bytes;
}

// Each thread's name and CPU time (user and system) so far, in ms.
static void PrintThreadCpu() {
    const double tick = double(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* e = tasks ? readdir(tasks) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string name, stat;
        std::getline(std::ifstream(task + "/comm"), name);
        std::getline(std::ifstream(task + "/stat"), stat);
        // After the name in parentheses: state, then 10 fields, then utime and stime.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i)
            fields >> skip;
        unsigned long long user = 0, system = 0;
        fields >> user >> system;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        printf("thread_cpu_ms %s %.0f\n", name.c_str(), double(user + system) * 1000 / tick);
    }
    if (tasks)
        closedir(tasks);
}

static double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s ARCHIVE CACHE-FOLDER [QUERIES]\n", argv[0]);
        return 2;
    }
    ForceDirectories(GetWorkFolder());
    TSiteArchives archives;
    auto archive = archives.Add(ExtractArchiveName(argv[1]));
    archive->SetFileName(ExpandFileName(argv[1]));
    archive->SetFolder(GetWorkFolder() + "/" + archive->ArchiveName());
    auto start = std::chrono::steady_clock::now();
    archive->LoadEntries();
    printf("list_ms %.1f\n", MsSince(start));

    TSiaIndexer::TOptions options;
    options.CacheFolder = argv[2];
    options.StartDelay = std::chrono::milliseconds(0);
    start = std::chrono::steady_clock::now();
    TSiaIndexer indexer(options);
    indexer.Add(archive);
    TIndexProgress progress;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        progress = indexer.Progress().at(0);
    } while (progress.State == TIndexProgress::TState::Waiting ||
             progress.State == TIndexProgress::TState::Indexing);
    printf("index_ms %.1f\npages %zu\n", MsSince(start), progress.Done);
    if (progress.State == TIndexProgress::TState::Failed) {
        fprintf(stderr, "indexing failed: %s\n", progress.Error.c_str());
        return 1;
    }
    printf("index_bytes %llu\n", (unsigned long long)BytesBelow(argv[2]));
    PrintThreadCpu();

    if (argc > 3) {
        std::ifstream queries(argv[3]);
        std::string query;
        bool first = true;
        while (std::getline(queries, query)) {
            start = std::chrono::steady_clock::now();
            const TSearchResult result = Search(indexer.Sources(), query, 0, 20);
            printf("query_ms %.2f\n", MsSince(start));
            if (first)
                printf("hits_of_first_query %llu\n", (unsigned long long)result.Estimated);
            first = false;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printf("peak_rss_kib %ld\n", usage.ru_maxrss);
    return 0;
}
