// What one open decoder really holds, against what the budget counts it at:
//   decoder-cost ARCHIVE...
// For each archive: list it, then extract the file midway, which leaves its
// decoder open and idle; prints the cost it is counted at, the bytes
// allocated and the resident set it added (the listing's own excluded).
// Nothing decoded is kept: the budget holds only the decoder, and each is
// freed (after an idle second) before the next archive is measured.
#include "core/LibarchiveReader.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

size_t Allocated() {
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

size_t Resident() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TLibarchiveFormat FormatOf(const std::string& path) {
    if (EndsWith(path, ".7z"))
        return TLibarchiveFormat::SevenZip;
    if (EndsWith(path, ".cab"))
        return TLibarchiveFormat::Cab;
    if (EndsWith(path, ".rar"))
        return TLibarchiveFormat::Rar;
    if (EndsWith(path, ".lzh"))
        return TLibarchiveFormat::Lha;
    if (EndsWith(path, ".zip"))
        return TLibarchiveFormat::Zip;
    return TLibarchiveFormat::Tar;
}

} // namespace

int main(int argc, char** argv) {
    setenv("VOLNIX_DECODER_IDLE_SECONDS", "1", 1);
    SetMemoryBudget(0);
    constexpr double MiB = 1 << 20;
    printf("%-28s %10s %10s %10s\n", "archive", "counted", "allocated", "resident");
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        auto reader = MakeLibarchiveReader(FormatOf(path));
        std::string error;
        if (!reader->Open(path, error)) {
            fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        // Midway, so that the decoder is open in the middle of its stream.
        size_t file = reader->Entries().size() / 2;
        while (file < reader->Entries().size() && reader->Entries()[file].kind != TEntryKind::File)
            ++file;
        const size_t allocated = Allocated(), resident = Resident();
        if (file == reader->Entries().size() ||
            !reader->Extract(
                file, [](const void*, size_t) { return true; }, error)) {
            fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        const std::string name = path.substr(path.rfind('/') + 1);
        printf("%-28s %10.1f %10.1f %10.1f MiB\n", name.c_str(), DecoderMemory().held / MiB,
               (double(Allocated()) - double(allocated)) / MiB,
               (double(Resident()) - double(resident)) / MiB);
        // Measured alone: the idle decoder goes before the next archive.
        while (DecoderMemory().open > 0)
            usleep(100000);
    }
}
