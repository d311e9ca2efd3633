/*
 * Checks the ARJ reader against fixtures m0.arj to m4.arj, each packed from one source tree with
 * ARJ methods 0 to 4, by comparing every listed entry and every extracted byte with that tree.
 * Several tests edit a copy of a fixture in memory. HeaderOf locates an entry's local header by
 * its name, and the test then changes fields at their ARJ offsets from basic(). RefreshHeaderCrc
 * then recomputes the header CRC so that only the intended change is seen, and OpenBytes opens the
 * edited bytes.
 */
#include "ArjReader.h"
#include "ReaderTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

const std::string kSourceDir = FixturePath("arj/src");
constexpr time_t kSourceTime = 1614834368; // 2021-03-04 05:06:08 UTC, set by make-arj.sh

// Where one entry's local header and data sit in an archive made by arj.
struct TArjHeader {
    size_t start; // the 0x60 0xEA id
    // Length of the basic header, read as the little-endian 16-bit value after the id; the
    // header's CRC is not counted in it.
    size_t basicSize;
    // The basic header begins after the two id bytes and the two size bytes.
    size_t basic() const { return start + 4; }
    // The basic header is followed by its 4-byte CRC and a 2-byte extended header size, so for
    // start 1000 and basicSize 40 the data begins at 1000 + 4 + 40 + 4 + 2 = 1050.
    size_t data() const { return start + 4 + basicSize + 4 + 2; } // no extended headers
};

// Finds the name, then walks back byte by byte to the nearest id whose first basic header byte,
// the fixed part's length, lands exactly on the name. For a header at 1000 with that byte 30, the
// name must begin at 1034. The length check keeps stray 0x60 0xEA pairs in compressed data from
// matching.
TArjHeader HeaderOf(const TBytes& archive, const std::string& name) {
    // Searching with the trailing NUL keeps "folder/sub" from matching inside
    // "folder/sub/nested.htm".
    size_t namePos = Find(archive, std::string(name.c_str(), name.size() + 1));
    for (size_t start = namePos; start-- > 0;) {
        if (archive[start] == 0x60 && archive[start + 1] == 0xEA &&
            start + 4 + archive[start + 4] == namePos)
            return {start, size_t{archive[start + 2]} | size_t{archive[start + 3]} << 8};
    }
    throw std::runtime_error("no header for " + name);
}

// Writes the CRC-32 of the basic header just after it, little-endian. Open checks this CRC, so
// every header edit must be followed by this call.
void RefreshHeaderCrc(TBytes& archive, const TArjHeader& h) {
    PutLe32(archive, h.basic() + h.basicSize,
            static_cast<uint32_t>(
                crc32(0, archive.data() + h.basic(), static_cast<uInt>(h.basicSize))));
}

// Returns the reader whatever Open answered and reports success through ok, so rejection tests can
// ignore the reader.
std::unique_ptr<TArjReader> OpenBytes(const TBytes& bytes, bool& ok, std::string& error) {
    auto reader = std::make_unique<TArjReader>();
    ok = reader->Open(MakeMemorySource(bytes.data(), bytes.size()), error);
    return reader;
}

// The parameter is the ARJ method number, which picks the fixture m<N>.arj.
class ArjMethodTest : public testing::TestWithParam<int> {};

TEST_P(ArjMethodTest, ExtractsEveryEntryByteForByte) {
    TArjReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(FixturePath("arj/m" + std::to_string(GetParam()) + ".arj"), error))
        << error;

    // Counting the tree items lets the end check that the archive lists exactly that many entries
    // and nothing more.
    size_t expected = 0;
    for (const auto& item : fs::recursive_directory_iterator(kSourceDir)) {
        ++expected;
        std::string name = fs::relative(item.path(), kSourceDir).string();
        SCOPED_TRACE(name);
        size_t index = IndexOf(reader, name);
        const TReaderEntry& entry = reader.Entries()[index];
        if (item.is_directory()) {
            EXPECT_EQ(entry.kind, TEntryKind::Folder);
            continue;
        }
        EXPECT_EQ(entry.kind, TEntryKind::File);
        TExtraction got = ExtractAll(reader, index);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_TRUE(got.data == AsString(ReadBytes(item.path())));
    }
    EXPECT_EQ(reader.Entries().size(), expected);
    // Method 0 is named Stored and any other N is named MethodN, so 3 gives Method3.
    EXPECT_EQ(reader.Entries()[IndexOf(reader, "text.txt")].method,
              GetParam() == 0 ? "Stored" : "Method" + std::to_string(GetParam()));
}

// Range is half-open, so this runs methods 0 through 4.
INSTANTIATE_TEST_SUITE_P(StoredAndCompressed, ArjMethodTest, testing::Range(0, 5));

TEST(ArjReader, ListsNamesTimesAndAttributesAsStored) {
    TArjReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(FixturePath("arj/m1.arj"), error)) << error;

    const TReaderEntry& text = reader.Entries()[IndexOf(reader, "text.txt")];
    EXPECT_EQ(text.size, fs::file_size(kSourceDir + "/text.txt"));
    // A smaller compressed size shows that m1 really compressed text.txt.
    EXPECT_LT(text.compressedSize, text.size);
    EXPECT_EQ(text.mtime, kSourceTime);
    EXPECT_EQ(text.attributes, 0u);
    EXPECT_FALSE(text.nameIsUtf8);

    EXPECT_EQ(reader.Entries()[IndexOf(reader, "-dash.txt")].attributes & 0x01, 0x01u);
    const TReaderEntry& folder = reader.Entries()[IndexOf(reader, "folder/sub")];
    EXPECT_EQ(folder.kind, TEntryKind::Folder);
    EXPECT_EQ(folder.attributes & 0x10, 0x10u);
    // Names come as the archive holds them: separators and bytes untouched.
    IndexOf(reader, "folder/with space #1+[1].txt");
    // The return value is unused; finding a name with bytes above 0x7F byte for byte is the check.
    IndexOf(reader, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt");
}

// Archives made on DOS and Windows hold local DOS times (time in the low
// half) and DOS attributes where Unix ones hold Unix times and modes.
TEST(ArjReader, ReadsDosTimesAndAttributesFromDosHosts) {
    TBytes archive = ReadBytes(FixturePath("arj/m1.arj"));
    TArjHeader h = HeaderOf(archive, "text.txt");
    // Byte 3 of the basic header is the host OS, and 0 makes the reader treat the time and the
    // attributes as DOS ones.
    archive[h.basic() + 3] = 0; // host: MS-DOS
    // The date fills the high 16 bits (years since 1980 from bit 25, month from bit 21, day from
    // bit 16). The time fills the low 16 (hour from bit 11, minute from bit 5, halved seconds in
    // bits 0 to 4, so 4 stands for 8 s).
    const uint32_t dosStamp = (41u << 25 | 3u << 21 | 4u << 16) | (5u << 11 | 6u << 5 | 4u);
    PutLe32(archive, h.basic() + 8, dosStamp); // 2021-03-04 05:06:08
    // Offsets 26 and 27 hold the 16-bit access mode; the high byte is cleared so the mode reads
    // exactly 0x21.
    archive[h.basic() + 26] = 0x21;            // read-only, archive
    archive[h.basic() + 27] = 0;
    RefreshHeaderCrc(archive, h);

    // With the zone at UTC+9, the DOS time is taken as local time there, which is 9 * 3600 = 32400
    // seconds before kSourceTime.
    TTimeZone zone("JST-9");
    bool ok = false;
    std::string error;
    auto reader = OpenBytes(archive, ok, error);
    ASSERT_TRUE(ok) << error;
    const TReaderEntry& text = reader->Entries()[IndexOf(*reader, "text.txt")];
    EXPECT_EQ(text.mtime, kSourceTime - 9 * 3600);
    EXPECT_EQ(text.attributes, 0x21u);
}

// Each fixture lists its entry at Open, but extracting that entry must fail with a reason naming
// garbling or volumes and must deliver no bytes.
TEST(ArjReader, ListsGarbledAndSplitEntriesButRefusesThem) {
    struct TCase {
        const char* archive;
        const char* name;
        const char* reason;
    } cases[] = {{"arj/garbled.arj", "text.txt", "garbled"},
                 {"arj/split.arj", "binary.bin", "volumes"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.archive);
        TArjReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(FixturePath(c.archive), error)) << error;
        TExtraction got = ExtractAll(reader, IndexOf(reader, c.name));
        EXPECT_FALSE(got.ok);
        EXPECT_NE(got.error.find(c.reason), std::string::npos) << got.error;
        EXPECT_TRUE(got.data.empty());
    }
}

TEST(ArjReader, DamagedDataFailsForEveryMethod) {
    for (int method = 0; method <= 4; ++method) {
        SCOPED_TRACE(method);
        TBytes archive = ReadBytes(FixturePath("arj/m" + std::to_string(method) + ".arj"));
        TArjHeader h = HeaderOf(archive, "text.txt");
        // Offset 12 of the basic header is the compressed size. XOR-ing the byte halfway into the
        // data damages it without touching any header, so Open still succeeds.
        archive[h.data() + GetLe32(archive, h.basic() + 12) / 2] ^= 0x55;
        bool ok = false;
        std::string error;
        auto reader = OpenBytes(archive, ok, error);
        ASSERT_TRUE(ok) << error;
        TExtraction got = ExtractAll(*reader, IndexOf(*reader, "text.txt"));
        EXPECT_FALSE(got.ok);
        EXPECT_FALSE(got.error.empty());
        EXPECT_LE(got.data.size(), 90005u);
    }
}

// A header that declares another size than the data holds: the output stops at
// the declared size, and data that ends early is an error, not padding.
TEST(ArjReader, DeclaredSizeBoundsTheOutput) {
    struct TCase {
        int method;
        uint32_t declared;
        const char* reason;
    } cases[] = {{1, 1000, "past the declared size"},
                 {4, 1000, "past the declared size"},
                 {1, 200000, "ends early"},
                 {4, 200000, "ends early"},
                 {0, 1000, "inconsistent sizes"}};
    // The reasons show that 1000 is below text.txt's size and 200000 above it, so compressed
    // output overruns or runs out. Stored method 0 is instead expected to report inconsistent
    // sizes.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.declared));
        TBytes archive = ReadBytes(FixturePath("arj/m" + std::to_string(c.method) + ".arj"));
        TArjHeader h = HeaderOf(archive, "text.txt");
        // Offset 16 holds the original size, which the reader takes as the declared size.
        PutLe32(archive, h.basic() + 16, c.declared);
        RefreshHeaderCrc(archive, h);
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

TEST(ArjReader, RejectsWhatIsNotAnArjArchive) {
    TBytes text = ReadBytes(kSourceDir + "/text.txt");
    TBytes badCrc = ReadBytes(FixturePath("arj/m1.arj"));
    TArjHeader first = HeaderOf(badCrc, "folder/sub/nested.htm");
    badCrc[first.basic() + 8] ^= 1; // the time, covered by the header CRC
    struct TCase {
        const char* what;
        TBytes bytes;
        const char* reason;
    } cases[] = {{"empty", {}, "not an ARJ archive"},
                 {"text", text, "not an ARJ archive"},
                 {"first header CRC", badCrc, "CRC"}};
    // All three cases must make Open itself fail; a CRC mismatch in this header is not treated as
    // the end of the listing.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = true;
        std::string error;
        OpenBytes(c.bytes, ok, error);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(ArjReader, TruncatedArchiveKeepsTheEntriesBeforeTheCut) {
    TBytes archive = ReadBytes(FixturePath("arj/m1.arj"));
    TArjHeader h = HeaderOf(archive, "text.txt");
    // Cuts the file 100 bytes into text.txt's data and leaves its header whole.
    archive.resize(h.data() + 100);
    bool ok = false;
    std::string error;
    auto reader = OpenBytes(archive, ok, error);
    ASSERT_TRUE(ok) << error;

    EXPECT_EQ(reader->Entries().back().name, "text.txt");
    TExtraction cut = ExtractAll(*reader, reader->Entries().size() - 1);
    EXPECT_FALSE(cut.ok);
    EXPECT_NE(cut.error.find("truncated"), std::string::npos) << cut.error;
    // binary.bin is listed before text.txt, so its data lies wholly before the cut and must still
    // extract.
    TExtraction before = ExtractAll(*reader, IndexOf(*reader, "binary.bin"));
    EXPECT_TRUE(before.ok) << before.error;
    EXPECT_TRUE(before.data == AsString(ReadBytes(kSourceDir + "/binary.bin")));
}

TEST(ArjReader, FindsTheArchiveAfterASelfExtractorsProgram) {
    TBytes archive(5000, 0x90);
    archive[100] = 0x60; // a false header id in the program
    archive[101] = 0xEA;
    TBytes arj = ReadBytes(FixturePath("arj/m2.arj"));
    // The real archive starts at offset 5000, so the reader must pass over the false id at 100 and
    // keep scanning.
    archive.insert(archive.end(), arj.begin(), arj.end());
    bool ok = false;
    std::string error;
    auto reader = OpenBytes(archive, ok, error);
    ASSERT_TRUE(ok) << error;
    TExtraction got = ExtractAll(*reader, IndexOf(*reader, "text.txt"));
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_TRUE(got.data == AsString(ReadBytes(kSourceDir + "/text.txt")));
}

TEST(ArjReader, ARefusingReceiverStopsTheExtraction) {
    TArjReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(FixturePath("arj/m3.arj"), error)) << error;
    // The lambda uses the comma operator to count the call and return false, so it refuses the
    // first chunk.
    size_t calls = 0;
    EXPECT_FALSE(reader.Extract(
        IndexOf(reader, "text.txt"), [&](const void*, size_t) { return ++calls, false; }, error));
    // A single call shows that Extract stops at the first refusal instead of offering more data.
    EXPECT_EQ(calls, 1u);
    EXPECT_NE(error.find("stopped"), std::string::npos) << error;
}

} // namespace
