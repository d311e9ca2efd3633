// Runs one archiver library from the command line, as the program would:
//   archiver-run LIBRARY PREFIX x COMMAND-LINE   extract; exit status 0 on success
//   archiver-run LIBRARY PREFIX l ARCHIVE        list the entry records
// The benchmark times it against bsdtar, process against process.
#include "archive/ArchiverApi.h"
#include "platform/DynamicLibrary.h"

#include <cstdio>
#include <string>

template <typename T> static T Entry(void* module, const std::string& name) {
    return reinterpret_cast<T>(GetProcAddress(module, name.c_str()));
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s LIBRARY PREFIX x|l TEXT\n", argv[0]);
        return 2;
    }
    void* module = LoadLibrary(argv[1]);
    if (!module) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    std::string prefix = argv[2], action = argv[3];
    if (action == "x") {
        char output[1024] = {};
        int result = Entry<TArcMain>(module, prefix)(nullptr, argv[4], output, sizeof output);
        if (result != 0)
            fprintf(stderr, "%d: %s\n", result, output);
        return result == 0 ? 0 : 1;
    }
    HARC arc =
        Entry<TArcOpenArchive>(module, prefix + "OpenArchive")(nullptr, argv[4], M_LIST_MODE);
    if (!arc) {
        fprintf(stderr, "cannot open %s\n", argv[4]);
        return 1;
    }
    TIndivisualInfo info{};
    for (int r = Entry<TArcFindFirst>(module, prefix + "FindFirst")(arc, "*", &info); r == 0;
         r = Entry<TArcFindNext>(module, prefix + "FindNext")(arc, &info))
        printf("%10u %-7s %-7s %s\n", info.dwOriginalSize, info.szAttribute, info.szMode,
               info.szFileName);
    Entry<TArcCloseArchive>(module, prefix + "CloseArchive")(arc);
    return 0;
}
