// The exported entry points of a library whose reader throws: the program
// calls them through C, so every exception must end there as an answer.
#include "core/ArchiverLibrary.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class TThrowingReader : public TFormatReader {
public:
    bool Open(const std::string&, std::string&) override {
        throw std::runtime_error("the reader broke down");
    }
    const TEntryList& Entries() const override { return entries_; }
    bool Extract(size_t, const TByteSink&, std::string&) override { throw std::bad_alloc(); }

private:
    TEntryList entries_;
};

TArchiverLibrary throwing({
    [] { return std::make_unique<TThrowingReader>(); },
    &LhaCommandSyntax,
});

} // namespace

VOLNIX_ARCHIVER_EXPORTS(Throwing, throwing)

namespace {

TEST(ArchiverBoundary, ExceptionsBecomeErrorAnswers) {
    TTempFolder folder;
    const std::string archive = folder / "any.lzh";
    char message[256] = {};
    const std::string command = "x  \"" + archive + "\" \"" + (folder / "out/") + "\" \"a.txt\" ";
    EXPECT_EQ(Throwing(nullptr, command.c_str(), message, sizeof message), ARC_ERROR_UNEXPECTED);
    EXPECT_STREQ(message, "the reader broke down");
    EXPECT_EQ(ThrowingOpenArchive(nullptr, archive.c_str(), M_LIST_MODE), nullptr);
    EXPECT_EQ(ThrowingCheckArchive(archive.c_str(), CHECKARCHIVE_FULLCRC), 0);
    EXPECT_EQ(ThrowingGetRunning(), 0) << "a failed call does not stay running";
}

} // namespace
