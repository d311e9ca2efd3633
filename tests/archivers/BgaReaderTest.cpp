/*
 * Checks the GZA and BZA reader against two fixtures that hold the same source tree as the ARJ
 * tests, one with GZIP-tagged and one with BZ2-tagged compressed entries. Names are stored in
 * CP932 with backslash separators, so SourcePathOf maps each listed name back to its source file
 * before comparing. Edit tests find an entry's 28-byte fixed header by its name and change a field
 * there. The compressed size sits at offset 8, the declared size at 12 and the name lengths at 24
 * and 26. RefreshChecksum then redoes the byte-sum checksum, and OpenBytes opens the bytes.
 */
#include "BgaReader.h"
#include "ReaderTestSupport.h"
#include "platform/CodePage.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::string kSourceDir = FixturePath("arj/src"); // write_bga.py packs the same tree
constexpr time_t kSourceTime =
    1614834368; // 2021-03-04 05:06:08, written by write_bga.py as DOS time

// The source path of a stored name: CP932 with backslashes, folders with a
// trailing one.
std::string SourcePathOf(const std::string& stored) {
    // Conversion must come before the replace, because a CP932 double-byte character may have
    // 0x5C, the backslash, as its trail byte, and replacing first would split it.
    std::string name = ConvertCharset(stored, "CP932", "UTF-8").value();
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    return kSourceDir + "/" + name;
}

// Where the header of a root-folder entry sits.
size_t HeaderOf(const TBytes& archive, const std::string& name) {
    // A root-folder entry has an empty directory part, so its file name begins right after the 28
    // fixed header bytes.
    return Find(archive, name) - 28;
}

// Adds every header byte after the 4-byte checksum, through the end of the directory and file
// names. Their 16-bit little-endian lengths sit at offsets 24 and 26.
uint32_t HeaderSum(const TBytes& archive, size_t header, bool signedBytes) {
    // With a 7-byte directory part and an 8-byte name, names is 15 and the sum covers offsets 4 to
    // 42.
    size_t names = size_t{archive[header + 24]} + archive[header + 25] * 256u +
                   archive[header + 26] + archive[header + 27] * 256u;
    uint32_t sum = 0;
    for (size_t i = header + 4; i < header + 28 + names; ++i)
        sum += signedBytes ? static_cast<uint32_t>(static_cast<int8_t>(archive[i])) : archive[i];
    return sum;
}

void RefreshChecksum(TBytes& archive, size_t header) {
    // Stores the unsigned sum, which is the form the fixtures carry.
    PutLe32(archive, header, HeaderSum(archive, header, false));
}

// Returns the reader whatever Open answered and reports success through ok.
std::unique_ptr<TBgaReader> OpenBytes(const TBytes& bytes, bool& ok, std::string& error) {
    auto reader = std::make_unique<TBgaReader>();
    ok = reader->Open(MakeMemorySource(bytes.data(), bytes.size()), error);
    return reader;
}

class BgaKindTest : public testing::TestWithParam<const char*> {};

TEST_P(BgaKindTest, ExtractsEveryEntryByteForByte) {
    TBgaReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(FixturePath(GetParam()), error)) << error;

    // Only the count of tree items is needed here. The loop below walks the archive instead,
    // because its names need mapping first.
    size_t expected = 0;
    for (const auto& item : fs::recursive_directory_iterator(kSourceDir)) {
        (void)item;
        ++expected;
    }
    ASSERT_EQ(reader.Entries().size(), expected);
    for (size_t i = 0; i < reader.Entries().size(); ++i) {
        const TReaderEntry& entry = reader.Entries()[i];
        std::string source = SourcePathOf(entry.name);
        SCOPED_TRACE(source);
        if (fs::is_directory(source)) {
            EXPECT_EQ(entry.kind, TEntryKind::Folder);
            continue;
        }
        EXPECT_EQ(entry.kind, TEntryKind::File);
        TExtraction got = ExtractAll(reader, i);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_TRUE(got.data == AsString(ReadBytes(source)));
    }
}

INSTANTIATE_TEST_SUITE_P(DeflateAndBzip2, BgaKindTest,
                         testing::Values("bga/sample.gza", "bga/sample.bza"));

TEST(BgaReader, ListsTimesAttributesAndMethods) {
    struct TCase {
        const char* archive;
        const char* method;
        const char* zone;
        time_t mtime; // the fixtures' DOS times read in that zone
    } cases[] = {{"bga/sample.gza", "GZIP", "UTC0", kSourceTime},
                 {"bga/sample.bza", "BZ2", "JST-9", kSourceTime - 9 * 3600}};
    // Both fixtures hold the same DOS time. Read in UTC it is kSourceTime, and read in UTC+9 it is
    // 9 * 3600 = 32400 seconds earlier.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.archive);
        TTimeZone zone(c.zone);
        TBgaReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(FixturePath(c.archive), error)) << error;

        const TReaderEntry& text = reader.Entries()[IndexOf(reader, "text.txt")];
        EXPECT_EQ(text.method, c.method);
        EXPECT_EQ(text.size, fs::file_size(kSourceDir + "/text.txt"));
        EXPECT_LT(text.compressedSize, text.size);
        EXPECT_EQ(text.mtime, c.mtime);
        // 0x20 is the DOS archive bit; -dash.txt also carries read-only, 0x01.
        EXPECT_EQ(text.attributes, 0x20u);
        // Too small to shrink: kept as it is.
        const TReaderEntry& dash = reader.Entries()[IndexOf(reader, "-dash.txt")];
        EXPECT_EQ(dash.method, "STORE");
        EXPECT_EQ(dash.attributes, 0x21u);
        // Folder entries keep their trailing backslash in the listing.
        EXPECT_EQ(reader.Entries()[IndexOf(reader, "folder\\sub\\")].kind, TEntryKind::Folder);
        // CP932 as stored, trail byte 0x5C included.
        IndexOf(reader, "folder\\\x95\x5C\x8E\xA6.txt");
    }
}

TEST(BgaReader, HeaderChecksumIsCheckedAndMaySumSignedBytes) {
    const std::string name = "folder\\\x95\x5C\x8E\xA6.txt";
    TBytes fixture = ReadBytes(FixturePath("bga/sample.gza"));
    // The directory and file names lie back to back after the 28 fixed bytes, so finding their
    // concatenation still lands on the header.
    size_t header = Find(fixture, name) - 28;
    uint32_t unsignedSum = HeaderSum(fixture, header, false);
    uint32_t signedSum = HeaderSum(fixture, header, true);
    ASSERT_EQ(GetLe32(fixture, header), unsignedSum);
    // The name has bytes of 0x80 and above, so the two sums must differ; otherwise the signed case
    // would prove nothing.
    ASSERT_NE(signedSum, unsignedSum);
    struct TCase {
        uint32_t checksum;
        bool opens;
    } cases[] = {{unsignedSum, true}, {signedSum, true}, {unsignedSum + 1, false}};
    // Both sum forms must be accepted and an off-by-one sum rejected. This is not the first
    // header, so Open succeeds in every case and only the listing shows the outcome.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.checksum);
        TBytes archive = fixture;
        PutLe32(archive, header, c.checksum);
        bool ok = false;
        std::string error;
        auto reader = OpenBytes(archive, ok, error);
        ASSERT_TRUE(ok) << error;
        // A bad header ends the listing before it.
        const auto& entries = reader->Entries();
        EXPECT_EQ(std::any_of(entries.begin(), entries.end(),
                              [&](const TReaderEntry& e) { return e.name == name; }),
                  c.opens);
    }
}

TEST(BgaReader, DamagedDataFails) {
    for (const char* archivePath : {"bga/sample.gza", "bga/sample.bza"}) {
        SCOPED_TRACE(archivePath);
        TBytes archive = ReadBytes(FixturePath(archivePath));
        size_t header = HeaderOf(archive, "text.txt");
        // The data follows the fixed header and the 8 bytes of the name text.txt.
        size_t data = header + 28 + 8;
        // Offset 8 is the compressed size, so this damages the byte halfway through the data.
        archive[data + GetLe32(archive, header + 8) / 2] ^= 0x55;
        bool ok = false;
        std::string error;
        auto reader = OpenBytes(archive, ok, error);
        ASSERT_TRUE(ok) << error;
        TExtraction got = ExtractAll(*reader, IndexOf(*reader, "text.txt"));
        EXPECT_FALSE(got.ok);
        EXPECT_FALSE(got.error.empty());
    }
}

TEST(BgaReader, DeclaredSizeBoundsTheOutput) {
    struct TCase {
        const char* archive;
        uint32_t declared;
        const char* reason;
    } cases[] = {{"bga/sample.gza", 1000, "past the declared size"},
                 {"bga/sample.bza", 1000, "past the declared size"},
                 {"bga/sample.gza", 200000, "shorter than its declared size"},
                 {"bga/sample.bza", 200000, "shorter than its declared size"}};
    // 1000 lies below text.txt's size, so decoding overruns it; 200000 lies above it, so the data
    // comes up short.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + std::to_string(c.declared));
        TBytes archive = ReadBytes(FixturePath(c.archive));
        size_t header = HeaderOf(archive, "text.txt");
        // Offset 12 is the declared original size.
        PutLe32(archive, header + 12, c.declared);
        // Keeps the header valid so that only the size change is tested.
        RefreshChecksum(archive, header);
        bool ok = false;
        std::string error;
        auto reader = OpenBytes(archive, ok, error);
        ASSERT_TRUE(ok) << error;
        TExtraction got = ExtractAll(*reader, IndexOf(*reader, "text.txt"));
        EXPECT_FALSE(got.ok);
        EXPECT_NE(got.error.find(c.reason), std::string::npos) << got.error;
        EXPECT_LE(got.data.size(), c.declared);
    }
}

TEST(BgaReader, RejectsWhatIsNotAGzaOrBzaArchive) {
    TBytes badFirst = ReadBytes(FixturePath("bga/sample.gza"));
    badFirst[10] ^= 1; // the first header's compressed size
    struct TCase {
        const char* what;
        TBytes bytes;
        const char* reason;
    } cases[] = {{"empty", {}, "not a GZA/BZA archive"},
                 {"text", ReadBytes(kSourceDir + "/text.txt"), "not a GZA/BZA archive"},
                 {"an ARJ archive", ReadBytes(FixturePath("arj/m1.arj")), "not a GZA/BZA archive"},
                 {"first header checksum", badFirst, "checksum"}};
    // Each case must make Open fail. A bad checksum in the very first header is an error, not a
    // shortened listing.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = true;
        std::string error;
        OpenBytes(c.bytes, ok, error);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(BgaReader, TruncatedArchiveKeepsTheEntriesBeforeTheCut) {
    TBytes archive = ReadBytes(FixturePath("bga/sample.bza"));
    // Keeps the header, the 8-byte name and 100 bytes of text.txt's data.
    archive.resize(HeaderOf(archive, "text.txt") + 28 + 8 + 100);
    bool ok = false;
    std::string error;
    auto reader = OpenBytes(archive, ok, error);
    ASSERT_TRUE(ok) << error;

    EXPECT_EQ(reader->Entries().back().name, "text.txt");
    TExtraction cut = ExtractAll(*reader, reader->Entries().size() - 1);
    EXPECT_FALSE(cut.ok);
    EXPECT_NE(cut.error.find("truncated"), std::string::npos) << cut.error;
    // binary.bin comes before text.txt in the listing, so its data is intact.
    TExtraction before = ExtractAll(*reader, IndexOf(*reader, "binary.bin"));
    EXPECT_TRUE(before.ok) << before.error;
    EXPECT_TRUE(before.data == AsString(ReadBytes(kSourceDir + "/binary.bin")));
}

TEST(BgaReader, FindsTheArchiveAfterASelfExtractorsProgram) {
    TBytes archive(3000, 'M');
    std::string fakeTag = "GZIP"; // a tag whose header checksum does not match
    // The tag sits at offset 200 of 3000 filler bytes; the reader must pass over it and find the
    // real archive at offset 3000.
    std::copy(fakeTag.begin(), fakeTag.end(), archive.begin() + 200);
    TBytes bga = ReadBytes(FixturePath("bga/sample.gza"));
    archive.insert(archive.end(), bga.begin(), bga.end());
    bool ok = false;
    std::string error;
    auto reader = OpenBytes(archive, ok, error);
    ASSERT_TRUE(ok) << error;
    TExtraction got = ExtractAll(*reader, IndexOf(*reader, "text.txt"));
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_TRUE(got.data == AsString(ReadBytes(kSourceDir + "/text.txt")));
}

} // namespace
