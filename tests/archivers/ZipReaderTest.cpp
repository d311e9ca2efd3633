// The ZIP reader that works from the central directory: the same listing and
// bytes as the libarchive reader it stands in front of, and damaged or forged
// headers refused.
#include "core/ZipReader.h"
#include "core/EntryName.h"
#include "core/LibarchiveReader.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

const std::string kFixtures = FIXTURES;

class ZipReader : public testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        WriteFile(folder_ / name, bytes);
        return folder_ / name;
    }

    TTempFolder folder_;
};

struct TDecoded {
    bool ok = false;
    std::string bytes;
    std::string error;
};

TDecoded Decode(TFormatReader& reader, size_t index) {
    TDecoded result;
    result.ok = reader.Extract(
        index,
        [&](const void* data, size_t size) {
            return result.bytes.append(static_cast<const char*>(data), size), true;
        },
        result.error);
    return result;
}

size_t IndexOf(const TFormatReader& reader, const std::string& name) {
    const auto& entries = reader.Entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name)
            return i;
    ADD_FAILURE() << name << " is not listed";
    return entries.size();
}

// Offset of the local header of the entry called name (the first one).
size_t LocalHeaderOf(const std::string& zip, const std::string& name) {
    size_t at = zip.find(std::string("PK\x03\x04", 4));
    while (at != std::string::npos) {
        uint16_t length = static_cast<uint8_t>(zip[at + 26]) | static_cast<uint8_t>(zip[at + 27])
                                                                   << 8;
        if (zip.compare(at + 30, length, name) == 0)
            return at;
        at = zip.find(std::string("PK\x03\x04", 4), at + 4);
    }
    ADD_FAILURE() << "no local header for " << name;
    return 0;
}

// Every ZIP fixture, damaged ones included, lists and decodes exactly as
// through libarchive, while the sizes and CRC show that the central
// directory was read.
TEST_F(ZipReader, ListsAndDecodesAsLibarchiveDoes) {
    for (const char* name : {"fixture.zip", "fixture-folders.zip", "cp932.zip", "hostile.zip",
                             "corrupt.zip", "bomb.zip", "zip64.zip", "7zip.zip"}) {
        SCOPED_TRACE(name);
        const std::string path = kFixtures + "/" + name;
        auto fast = MakeZipReader();
        auto reference = MakeLibarchiveReader(TLibarchiveFormat::Zip);
        std::string fastError, referenceError;
        ASSERT_TRUE(fast->Open(path, fastError)) << fastError;
        ASSERT_TRUE(reference->Open(path, referenceError)) << referenceError;
        const auto& ours = fast->Entries();
        const auto& theirs = reference->Entries();
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(theirs[i].name);
            EXPECT_EQ(ours[i].name, theirs[i].name);
            EXPECT_EQ(EntryNameInCodePage(ours[i]), EntryNameInCodePage(theirs[i]));
            EXPECT_EQ(ours[i].kind, theirs[i].kind);
            EXPECT_EQ(ours[i].size, theirs[i].size);
            EXPECT_EQ(ours[i].mtime, theirs[i].mtime);
            EXPECT_EQ(ours[i].attributes, theirs[i].attributes);
            EXPECT_EQ(ours[i].method, theirs[i].method);
            if (ours[i].kind != TEntryKind::File)
                continue;
            EXPECT_GT(ours[i].compressedSize, 0U);
            TDecoded a = Decode(*fast, i), b = Decode(*reference, i);
            EXPECT_EQ(a.ok, b.ok) << a.error << " / " << b.error;
            if (a.ok && b.ok) {
                EXPECT_EQ(a.bytes, b.bytes);
            }
            if (a.ok) {
                EXPECT_EQ(a.bytes.size(), ours[i].size);
            }
        }
    }
}

// Damaged data and a size that understates the data are refused, and no
// more than the declared size ever comes out.
TEST_F(ZipReader, RefusesDamagedDataAndUnderstatedSizes) {
    for (const char* name : {"corrupt.zip", "bomb.zip"}) {
        SCOPED_TRACE(name);
        auto reader = MakeZipReader();
        std::string error;
        ASSERT_TRUE(reader->Open(kFixtures + "/" + name, error)) << error;
        size_t big = IndexOf(*reader, "big.txt");
        TDecoded result = Decode(*reader, big);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        EXPECT_LE(result.bytes.size(), reader->Entries()[big].size);
    }
}

// A central directory cut short or overwritten is not trusted: the archive
// goes to libarchive, which refuses it, instead of being half listed.
TEST_F(ZipReader, DamagedCentralDirectoryIsRefused) {
    const std::string zip = ReadFile(kFixtures + "/fixture.zip");
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(central, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::string overwritten = zip;
    overwritten.replace(central + (end - central) / 2, 64, 64, '\xEE');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut inside the central directory", zip.substr(0, central + (end - central) / 2)},
        {"cut inside the end record", zip.substr(0, end + 10)},
        {"central directory overwritten", overwritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = MakeZipReader();
        std::string error;
        EXPECT_FALSE(reader->Open(Write("damaged.zip", c.bytes), error));
        EXPECT_FALSE(error.empty());
    }
}

// The central directory is read once for each version of the file: a reader
// of the same version (path, inode, size, time) takes the listing read
// before, and a new version is read afresh.
TEST_F(ZipReader, CentralDirectoryIsReadOncePerVersionOfTheFile) {
    const std::string zip = ReadFile(kFixtures + "/fixture.zip");
    const std::string path = Write("site.zip", zip);
    std::string error;
    ASSERT_TRUE(MakeZipReader()->Open(path, error)) << error;

    // Overwritten in place, with its time put back: the same version for
    // every reader, though its directory now reads as damage.
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string damaged = zip;
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    damaged.replace(central, 64, 64, '\xEE');
    WriteFile(path, damaged);
    const timespec times[] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto again = MakeZipReader();
    ASSERT_TRUE(again->Open(path, error)) << error;
    TDecoded page = Decode(*again, IndexOf(*again, "docs/a b.txt"));
    EXPECT_TRUE(page.ok) << page.error;
    EXPECT_EQ(page.bytes, ReadFile(kFixtures + "/tree/docs/a b.txt"));

    const timespec later[] = {before.st_atim, {before.st_mtim.tv_sec + 1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_FALSE(MakeZipReader()->Open(path, error));
}

// The local header must describe the entry the central directory lists: a
// forged name or method in it is refused, and the other entries still decode.
TEST_F(ZipReader, LocalHeaderThatDisagreesIsRefused) {
    const std::string zip = ReadFile(kFixtures + "/fixture.zip");
    const size_t local = LocalHeaderOf(zip, "big.txt");
    std::string renamed = zip, remethoded = zip;
    renamed.replace(local + 30, 7, "../evil", 7);
    remethoded[local + 8] = 0; // deflated data said to be stored
    for (const auto& [what, bytes] :
         {std::pair{"another name", renamed}, std::pair{"another method", remethoded}}) {
        SCOPED_TRACE(what);
        auto reader = MakeZipReader();
        std::string error;
        ASSERT_TRUE(reader->Open(Write("forged.zip", bytes), error)) << error;
        TDecoded big = Decode(*reader, IndexOf(*reader, "big.txt"));
        EXPECT_FALSE(big.ok);
        EXPECT_NE(big.error.find("disagrees"), std::string::npos) << big.error;
        EXPECT_TRUE(big.bytes.empty());
        TDecoded other = Decode(*reader, IndexOf(*reader, "docs/a b.txt"));
        EXPECT_TRUE(other.ok) << other.error;
        EXPECT_EQ(other.bytes, ReadFile(kFixtures + "/tree/docs/a b.txt"));
    }
}

} // namespace
