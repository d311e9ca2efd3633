// Feeds arbitrary bytes to the ARJ and GZA/BZA readers and extracts every
// entry they list. Beyond the sanitizers' findings, an entry that yields more
// than its declared size is a fault.
#include "ArjReader.h"
#include "BgaReader.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Enough to reach every decoder state; larger outputs only cost time.
constexpr uint64_t kOutputBudget = 4 << 20;

void ExtractEverything(TFormatReader& reader) {
    for (size_t i = 0; i < reader.Entries().size(); ++i) {
        const uint64_t declared = reader.Entries()[i].size;
        uint64_t produced = 0;
        std::string error;
        bool ok = reader.Extract(
            i,
            [&](const void*, size_t size) {
                produced += size;
                if (produced > declared)
                    std::abort();
                return produced < kOutputBudget;
            },
            error);
        if (!ok && error.empty())
            std::abort(); // every failure carries a reason
    }
}

template <typename TReader> void Run(const uint8_t* data, size_t size) {
    TReader reader;
    std::string error;
    if (reader.Open(MakeMemorySource(data, size), error))
        ExtractEverything(reader);
    else if (error.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run<TArjReader>(data, size);
    Run<TBgaReader>(data, size);
    return 0;
}
