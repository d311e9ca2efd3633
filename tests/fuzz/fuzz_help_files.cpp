// Feeds arbitrary bytes to the help-file reader (as a file: chmlib reads
// only files) and to the readers of what help files and books say of
// themselves: the #SYSTEM records, sitemaps, containers and packages. Every
// listed entry is extracted; an entry yielding more than its declared size
// is a fault.
#include "ChmReader.h"
#include "HelpSystem.h"
#include "site/SiaBookPackage.h"
#include "site/SiaHelpContents.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr uint64_t kOutputBudget = 4 << 20;

void ReadHelpFile(const uint8_t* data, size_t size) {
    const int fd = memfd_create("fuzz.chm", 0);
    if (fd < 0 || write(fd, data, size) != ssize_t(size)) {
        if (fd >= 0)
            close(fd);
        return;
    }
    auto reader = MakeChmReader();
    std::string error;
    if (reader->Open("/proc/self/fd/" + std::to_string(fd), error)) {
        reader->SiteFacts();
        for (size_t i = 0; i < reader->Entries().size(); ++i) {
            const uint64_t declared = reader->Entries()[i].size;
            uint64_t produced = 0;
            bool ok = reader->Extract(
                i,
                [&](const void*, size_t chunk) {
                    produced += chunk;
                    if (produced > declared)
                        std::abort();
                    return produced < kOutputBudget;
                },
                error);
            if (!ok && error.empty())
                std::abort(); // every failure carries a reason
        }
    } else if (error.empty()) {
        std::abort();
    }
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadHelpFile(data, size);
    const THelpSystem system = ParseHelpSystem(data, size);
    CharsetOfLanguage(system.languageId);
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParseHelpContents(text);
    std::string file;
    HelpLinkTarget(text, file);
    ResolveBookPath(BookPackagePath(text), BookStartPage(text));
    return 0;
}
