// Runs one archiver library from the command line, as the program would:
//   archiver-run LIBRARY PREFIX x COMMAND-LINE   extract; exit status 0 on success
//   archiver-run LIBRARY PREFIX l ARCHIVE        list the entry records
//   archiver-run LIBRARY PREFIX b ARCHIVE TEMPLATE NAMES
//       browse in one process: list ARCHIVE, then extract each name of the
//       file NAMES (one a line) by TEMPLATE, a command line where "{}" stands
//       for the name; prints the milliseconds of the listing and of each
//       request, then the peak resident set in KiB.
// The benchmarks time it against bsdtar.
#include "platform/DynamicLibrary.h"
#include "volnix-abi/ArchiverApi.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>

template <typename T> static T Entry(void* module, const std::string& name) {
    return reinterpret_cast<T>(GetProcAddress(module, name.c_str()));
}

static int List(void* module, const std::string& prefix, const char* archive, bool print) {
    HARC arc =
        Entry<TArcOpenArchive>(module, prefix + "OpenArchive")(nullptr, archive, M_LIST_MODE);
    if (!arc) {
        fprintf(stderr, "cannot open %s\n", archive);
        return 1;
    }
    TIndivisualInfo info{};
    for (int r = Entry<TArcFindFirst>(module, prefix + "FindFirst")(arc, "*", &info); r == 0;
         r = Entry<TArcFindNext>(module, prefix + "FindNext")(arc, &info))
        if (print)
            printf("%10u %-7s %-7s %s\n", info.dwOriginalSize, info.szAttribute, info.szMode,
                   info.szFileName);
    Entry<TArcCloseArchive>(module, prefix + "CloseArchive")(arc);
    return 0;
}

static int Extract(void* module, const std::string& prefix, const std::string& commandLine) {
    char output[1024] = {};
    int result =
        Entry<TArcMain>(module, prefix)(nullptr, commandLine.c_str(), output, sizeof output);
    if (result != 0)
        fprintf(stderr, "%d: %s\n", result, output);
    return result == 0 ? 0 : 1;
}

static double Milliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

static int Browse(void* module, const std::string& prefix, const char* archive,
                  const std::string& pattern, const char* namesFile) {
    auto start = std::chrono::steady_clock::now();
    if (List(module, prefix, archive, false) != 0)
        return 1;
    printf("list %.3f\n", Milliseconds(start));
    std::ifstream names(namesFile);
    std::string name;
    const size_t at = pattern.find("{}");
    while (std::getline(names, name)) {
        std::string commandLine = pattern;
        commandLine.replace(at, 2, name);
        start = std::chrono::steady_clock::now();
        if (Extract(module, prefix, commandLine) != 0)
            return 1;
        printf("get %.3f\n", Milliseconds(start));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printf("peak-rss-kib %ld\n", usage.ru_maxrss);
    return 0;
}

int main(int argc, char** argv) {
    const std::string action = argc > 3 ? argv[3] : "";
    if (!(argc == 5 && (action == "x" || action == "l")) && !(argc == 7 && action == "b")) {
        fprintf(stderr, "usage: %s LIBRARY PREFIX x|l TEXT | b ARCHIVE TEMPLATE NAMES\n", argv[0]);
        return 2;
    }
    void* module = LoadLibrary(argv[1]);
    if (!module) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    const std::string prefix = argv[2];
    if (action == "x")
        return Extract(module, prefix, argv[4]);
    if (action == "l")
        return List(module, prefix, argv[4], true);
    if (std::string(argv[5]).find("{}") == std::string::npos) {
        fprintf(stderr, "the template has no {}\n");
        return 2;
    }
    return Browse(module, prefix, argv[4], argv[5], argv[6]);
}
