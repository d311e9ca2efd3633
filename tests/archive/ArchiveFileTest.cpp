/*
 * Tests TArchiveFile, which picks a TArchiver for a file and passes open, find, close and extract
 * calls on to it. The pick comes from the file's extension, or, when the extension names no
 * format, from probing the contents with each format's library in a fixed order. Without a chosen
 * archiver every operation throws EArchiver. A format whose library is absent throws
 * ENoArchiverDLL when chosen and again on each operation. The TArchiverDouble objects record the
 * calls a library receives as tab-separated text and let a test fix the result of a named call;
 * that is how probe order, check modes and extract options are observed here.
 */
#include "ArchiveTestSupport.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <unistd.h>

namespace {

class ArchiveFileTest : public ArchiveTest {};

TEST_F(ArchiveFileTest, ANewArchiveFileHasNoFormatYet) {
    UseDoubles({});
    TArchiveFile archive;
    EXPECT_EQ(archive.ArchiverType(), atAutoDetect);
    EXPECT_EQ(archive.Archiver(), nullptr);
    EXPECT_EQ(archive.FileName(), NulString);
    EXPECT_EQ(archive.OutputSize(), 0);
    EXPECT_EQ(archive.Handle(), nullptr);
    TIndivisualInfo info{};
    // All five operations must fail with the same undetermined-format error before any library is
    // involved.
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { archive.OpenArchive(nullptr, 0); }, [&] { archive.FindFirst("*", info); },
             [&] { archive.FindNext(info); }, [&] { archive.CloseArchive(); },
             [&] { archive.Extract(nullptr, nullptr, "/w", {"a"}); }}) {
        try {
            operation();
            ADD_FAILURE() << "no exception";
        } catch (const EArchiver& e) {
            EXPECT_STREQ(e.what(), "書庫の形式を判別できません。");
        }
    }
}

TEST_F(ArchiveFileTest, TypeFollowsTheExtensionWithoutRegardToCase) {
    UseDoubles({"all"});
    struct {
        const char* name;
        TArchiverType type;
    } cases[] = {
        {"m.lzh", atLha},     {"M.LZH", atLha},    {"m.cab", atCab},     {"m.zip", atZip},
        {"m.ZIP", atZip},     {"m.jar", atZip},    {"m.ear", atZip},     {"m.War", atZip},
        {"m.arj", atArj},     {"m.rar", atRar},    {"m.yz1", atYz1},     {"m.gza", atBga},
        {"m.bza", atBga},     {"m.bz2", atBZ2},    {"m.a", atTar},       {"m.lib", atTar},
        {"m.tar", atTar},     {"m.deb", atTar},    {"m.rpm", atTar},     {"m.cpio", atTar},
        {"m.Z", atTgz},       {"m.gz", atTgz},     {"m.tgz", atTgz},     {"m.taz", atTgz},
        {"m.7z", at7z},       {"m.tar.gz", atTgz}, {"m.tar.bz2", atBZ2}, {"m.tbz", atBZ2},
        {"m.TBZ2", atBZ2},    {"m.tar.xz", atTar}, {"m.txz", atTar},     {"m.xz", atTar},
        {"m.tar.zst", atTar}, {"m.tzst", atTar},   {"m.Tar.Zst", atTar},
    };
    for (const auto& c : cases) {
        TArchiveFile archive;
        archive.SetFileName(std::string("/a/") + c.name);
        EXPECT_EQ(archive.ArchiverType(), c.type) << c.name;
        EXPECT_NE(archive.Archiver(), nullptr) << c.name;
        EXPECT_EQ(archive.FileName(), std::string("/a/") + c.name);
    }
}

TEST_F(ArchiveFileTest, UnknownExtensionKeepsTheTypeItHad) {
    UseDoubles({"all"});
    TArchiveFile fresh;
    // An extension naming no format stores the name but sets no type and no archiver.
    fresh.SetFileName("/a/readme.txt");
    EXPECT_EQ(fresh.ArchiverType(), atAutoDetect);
    EXPECT_EQ(fresh.Archiver(), nullptr);
    EXPECT_EQ(fresh.FileName(), "/a/readme.txt");

    TArchiveFile used;
    used.SetFileName("/a/m.lzh");
    TArchiver* lha = used.Archiver();
    // Once a type is set, an unknown extension changes only the name: the same archiver object is
    // kept.
    used.SetFileName("/a/m.dat");
    EXPECT_EQ(used.ArchiverType(), atLha);
    EXPECT_EQ(used.Archiver(), lha);
    EXPECT_EQ(used.FileName(), "/a/m.dat");
}

TEST_F(ArchiveFileTest, UnsupportedFormatsRaiseAndKeepTheName) {
    UseDoubles({"all"});
    TArchiveFile archive;
    archive.SetFileName("/a/m.lzh");
    try {
        // A recognised but unsupported format throws and leaves both the name and the type as they
        // were.
        archive.SetFileName("/a/m.gca");
        FAIL() << "no exception";
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(), "書庫の形式を特定できませんでした。");
    }
    EXPECT_EQ(archive.FileName(), "/a/m.lzh");
    EXPECT_EQ(archive.ArchiverType(), atLha);
    EXPECT_THROW(archive.SetArchiverType(atBel), EArchiver);
}

TEST_F(ArchiveFileTest, MissingLibraryRaisesWhenTheFormatIsChosen) {
    // With no libraries available, choosing RAR throws, and the name and type stay at their fresh
    // values.
    UseDoubles({});
    TArchiveFile archive;
    try {
        archive.SetFileName("/a/m.rar");
        FAIL() << "no exception";
    } catch (const ENoArchiverDLL& e) {
        EXPECT_STREQ(e.what(), "RAR 形式書庫 を扱うには UNRAR32.DLL が 必要です。");
    }
    EXPECT_EQ(archive.FileName(), NulString);
    EXPECT_EQ(archive.ArchiverType(), atAutoDetect);
    // Later, with the binding in place, every operation raises it again.
    archive.SetFileName("/a/m.rar");
    EXPECT_THROW(archive.OpenArchive(nullptr, 0), ENoArchiverDLL);
    EXPECT_THROW(archive.Extract(nullptr, nullptr, "/w", {"a"}), ENoArchiverDLL);
}

// A file on disk for the probes that need one.
class ProbeFile {
public:
    explicit ProbeFile(const std::string& name) : FPath(FFolder / name) {
        WriteFile(FPath, "contents");
    }
    const std::string& Path() const { return FPath; }

private:
    TTempFolder FFolder;
    std::string FPath;
};

TEST_F(ArchiveFileTest, ContentsDecideWithPrecedenceLhaCabYz1BgaZipArjRarThenTar) {
    UseDoubles({"all"});
    ProbeFile file("setup.exe");
    struct {
        const char* library;
        TArchiverType type;
    } precedence[] = {
        {"unlha32.dll", atLha}, {"cab32.dll", atCab},   {"yyz32.dll", atYz1},
        {"bga32.dll", atBga},   {"unzip32.dll", atZip}, {"unarj32j.dll", atArj},
        {"unrar32.dll", atRar},
    };
    std::vector<std::unique_ptr<TArchiverDouble>> libraries;
    // One double per format, in the order the contents probe tries them.
    for (const auto& p : precedence)
        libraries.push_back(std::make_unique<TArchiverDouble>(DoublePath("all", p.library)));
    TArchiverDouble tar(DoublePath("all", "tar32.dll"));
    // Tar is probed last through GetArchiveType rather than an open; 1 maps to atTar.
    tar.SetResult("GetArchiveType", 1);

    // Every format accepts the file; the winner refuses it next time.
    for (size_t i = 0; i < std::size(precedence); ++i) {
        TArchiveFile archive;
        archive.SetFileName(file.Path());
        EXPECT_EQ(archive.ArchiverType(), precedence[i].type) << "round " << i;
        libraries[i]->SetResult("OpenArchive", 0);
    }
    TArchiveFile tarOnly;
    tarOnly.SetFileName(file.Path());
    EXPECT_EQ(tarOnly.ArchiverType(), atTar);

    // With every library refusing and tar answering 0, detection finds no format.
    tar.SetResult("GetArchiveType", 0);
    TArchiveFile none;
    none.SetFileName(file.Path());
    EXPECT_EQ(none.ArchiverType(), atAutoDetect); // atNone changes nothing
    EXPECT_EQ(none.FileName(), file.Path());
}

TEST_F(ArchiveFileTest, ProbesUseTheCheckModesAndTheTarAnswerMapsToTypes) {
    UseDoubles({"all"});
    ProbeFile file("probe.bin");
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    TArchiverDouble zip(DoublePath("all", "unzip32.dll"));
    TArchiverDouble tar(DoublePath("all", "tar32.dll"));
    // The LHA probe checks the archive with a mode value, then opens it with a second value and
    // closes it again.
    EXPECT_TRUE(IsLhaFile(file.Path()));
    EXPECT_EQ(lha.Calls(), (std::vector<std::string>{"CheckArchive\t" + file.Path() + "\t16",
                                                     "OpenArchive\t" + file.Path() + "\t8388610",
                                                     "CloseArchive"}));
    EXPECT_TRUE(IsZipFile(file.Path()));
    EXPECT_EQ(zip.CallsOf("CheckArchive"), (std::vector<std::string>{file.Path() + "\t24"}));
    // A CheckArchive result of 0 makes the probe answer false.
    zip.SetResult("CheckArchive", 0);
    EXPECT_FALSE(IsZipFile(file.Path()));
    EXPECT_FALSE(IsBgaFile(file.Path() + ".missing")); // must exist

    // GetArchiveType answers 2 and 5 map to atTgz, 6 and 7 to atBZ2, 1 to atTar; 0, 8 and -1 give
    // atNone.
    const std::pair<int, TArchiverType> answers[] = {{0, atNone}, {1, atTar},  {2, atTgz},
                                                     {5, atTgz},  {6, atBZ2},  {7, atBZ2},
                                                     {8, atNone}, {-1, atNone}};
    for (const auto& [answer, type] : answers) {
        tar.SetResult("GetArchiveType", answer);
        EXPECT_EQ(TarFileType("rel/x.bin"), type) << answer;
    }
    EXPECT_EQ(tar.CallsOf("GetArchiveType").front(), "rel/x.bin"); // not expanded

    // With no libraries the probes answer false or atNone instead of throwing.
    UseDoubles({});
    EXPECT_FALSE(IsLhaFile(file.Path()));
    EXPECT_EQ(TarFileType(file.Path()), atNone);
}

TEST_F(ArchiveFileTest, OpenOfAnUndecidedFileDetectsTheFormatFromTheContents) {
    UseDoubles({"all"});
    ProbeFile file("doc.bin");
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    TArchiveFile archive;
    archive.SetFileName(file.Path());
    ASSERT_EQ(archive.ArchiverType(), atAutoDetect);
    // OpenArchive returns false on success. The open probes the contents first and settles the
    // type as a side effect.
    EXPECT_FALSE(archive.OpenArchive(nullptr, 0));
    EXPECT_EQ(archive.ArchiverType(), atLha);
    EXPECT_NE(archive.Handle(), nullptr);
    EXPECT_EQ(archive.CloseArchive(), 0);
    EXPECT_EQ(archive.Handle(), nullptr);
    // The final open passes the mode argument given to OpenArchive, 0 here, rather than the
    // probe's mode.
    EXPECT_EQ(lha.CallsOf("OpenArchive").back(), file.Path() + "\t0");
}

TEST_F(ArchiveFileTest, ListsEveryEntryAndReportsAFailedOpen) {
    UseDoubles({"all"});
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    for (const char* name : {"index.htm", "img\\a.png", "doc\\b.htm"})
        lha.AddEntry(Entry(name, 1));
    TArchiveFile archive;
    archive.SetFileName("/a/m.lzh");
    EXPECT_FALSE(archive.OpenArchive(nullptr, 0));
    std::vector<std::string> names;
    TIndivisualInfo info{};
    // FindFirst and FindNext return 0 while entries remain; names come back exactly as the library
    // stores them, backslashes included.
    for (int r = archive.FindFirst("*", info); r == 0; r = archive.FindNext(info))
        names.emplace_back(info.szFileName);
    archive.CloseArchive();
    EXPECT_EQ(names, (std::vector<std::string>{"index.htm", "img\\a.png", "doc\\b.htm"}));
    EXPECT_EQ(lha.CallsOf("FindFirst"), (std::vector<std::string>{"*"}));

    // A library OpenArchive result of 0 is a failed open: OpenArchive returns true, and a later
    // FindFirst finds nothing.
    lha.SetResult("OpenArchive", 0);
    EXPECT_TRUE(archive.OpenArchive(nullptr, 0));
    EXPECT_NE(archive.FindFirst("*", info), 0);
}

TEST_F(ArchiveFileTest, ExtractionRegistersTheMemberCallbackAndAlwaysClearsIt) {
    UseDoubles({"all"});
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    for (const char* name : {"a.htm", "b.htm", "c.htm"})
        lha.AddEntry(Entry(name));
    TArchiveFile archive;
    archive.SetFileName("/a/m.lzh");
    archive.Options().jse = archive.Options().jso = 1;
    std::vector<std::string> members;
    // The handler records each member and sets abort on the second one, which stops the
    // enumeration there.
    archive.OnEnumMember = [&](TArchiveFile& sender, const TEnumMemberInfo64& info, bool& abort) {
        EXPECT_EQ(&sender, &archive);
        members.emplace_back(reinterpret_cast<const char*>(info.bytes));
        abort = members.size() == 2;
    };
    EXPECT_EQ(archive.Extract(nullptr, nullptr, "/w", {"a.htm"}), 0);
    EXPECT_EQ(members, (std::vector<std::string>{"a.htm", "b.htm"}));
    // The recorded EnumMember calls show the values passed per step; only two steps happen because
    // of the abort.
    EXPECT_EQ(lha.CallsOf("EnumMember"), (std::vector<std::string>{"-1", "0"}));
    EXPECT_EQ(lha.CallsOf("SetEnumMembersProc64"), (std::vector<std::string>{"1094"}));
    EXPECT_EQ(lha.CallsOf("ClearEnumMembersProc64").size(), 1u);

    // A failing build still unregisters; the error reaches the caller.
    archive.Options().jse = -1;
    EXPECT_THROW(archive.Extract(nullptr, nullptr, "/w", {"a.htm"}), EAssertionFailed);
    // The second clear shows the callback is unregistered even when building the command fails;
    // the command line stays empty.
    EXPECT_EQ(lha.CallsOf("ClearEnumMembersProc64").size(), 2u);
    EXPECT_EQ(archive.CommandLine(), "");

    // Neither a handler nor extra streams: no registration at all.
    archive.OnEnumMember = nullptr;
    archive.Options().jse = 1;
    archive.Options().IncludeExtraStreams = false;
    archive.Extract(nullptr, nullptr, "/w", {"a.htm"});
    // The count stays at 2 from the first two extractions, so the third registered nothing.
    EXPECT_EQ(lha.CallsOf("SetEnumMembersProc64").size(), 2u);
}

TEST_F(ArchiveFileTest, ExtractUsesGivenOptionsAndTheOutputBuffer) {
    UseDoubles({"all"});
    TArchiverDouble rar(DoublePath("all", "unrar32.dll"));
    TArchiveFile archive;
    archive.SetFileName("/a/m.rar");
    // The output buffer size is kept as given.
    archive.SetOutputSize(32);
    EXPECT_EQ(archive.OutputSize(), 32);
    EXPECT_EQ(archive.OutputText(), "");
    TArchiverOptions junkPaths;
    // Options passed to Extract replace the archive's own: x set to 0 gives an -e command, while
    // no options give -x from the archive's own options.
    junkPaths.x = 0;
    // With the result fixed and nothing written, the output text stays empty.
    rar.SetResult("Main", 0); // the result alone, nothing written
    archive.Extract(nullptr, &junkPaths, "/w", {"a"});
    EXPECT_EQ(archive.CommandLine().substr(0, 3), "-e ");
    EXPECT_EQ(archive.OutputText(), "");
    // Reset restores the double's usual behaviour, which writes "ok" into the output buffer.
    rar.Reset();
    EXPECT_EQ(archive.Extract(nullptr, nullptr, "/w", {"a"}), 0);
    EXPECT_EQ(archive.CommandLine().substr(0, 3), "-x ");
    EXPECT_EQ(archive.OutputText(), "ok");
    rar.SetResult("Main", 11);
    // A nonzero library result is returned unchanged.
    EXPECT_EQ(archive.Extract(nullptr, nullptr, "/w", {"a"}), 11);
}

TEST_F(ArchiveFileTest, WritingOperationsAreNotSupported) {
    UseDoubles({"all"});
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    // Uses the archiver directly, without a TArchiveFile, so each writing call reaches TLha32
    // itself.
    TLha32 archiver;
    std::vector<char> output;
    std::string cmdLine;
    TArchiverOptions o;
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { archiver.Add(nullptr, "/a.lzh", output, cmdLine, false, {"a"}, "/w", o); },
         "この形式では書庫ファイルの作成をサポートしておりません。"},
        {[&] { archiver.Delete(nullptr, "/a.lzh", output, cmdLine, false, {"a"}, o); },
         "この形式の書庫ではファイルの削除をサポートしておりません。"},
        {[&] { archiver.Update(nullptr, "/a.lzh", output, cmdLine, false, {"a"}, "/w", o); },
         "この形式の書庫では書庫の更新をサポートしておりません。"},
        {[&] { archiver.MakeSfx(nullptr, "/a.lzh", output, cmdLine, "/w", o); },
         "この形式では自己解凍書庫の作成をサポートしておりません。"},
        {[&] {
             archiver.ExtractToMemory(nullptr, "/a.lzh", cmdLine, "a", o, nullptr, 0, nullptr,
                                      nullptr, nullptr);
         },
         "この形式ではメモリ展開をサポートしておりません。"},
    };
    for (const auto& [operation, message] : cases) {
        try {
            operation();
            ADD_FAILURE() << message;
        } catch (const EArchiver& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Every writing call threw before reaching the library: the double recorded no call at all.
    EXPECT_TRUE(lha.Calls().empty());
}

} // namespace
