/*
 * Tests the library loader on two builds of one probe library that differ only in the value their
 * ProbeId entry returns, so the id shows which file was loaded. SearchFolders sets the search list
 * for a test and clears it again in its destructor.
 */
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

namespace {

// Two copies of the probe library, "Probe.dll" built with id 1 in folder one
// and id 2 in folder two; see CMakeLists.txt.
const std::string kFolderOne = PROBE_FOLDER_ONE;
const std::string kFolderTwo = PROBE_FOLDER_TWO;

struct SearchFolders {
    explicit SearchFolders(std::vector<std::string> folders) {
        SetLibrarySearchFolders(std::move(folders));
    }
    ~SearchFolders() { SetLibrarySearchFolders({}); }
};

// Gives -1 when the module lacks ProbeId, so a missing entry fails the id comparison instead of
// calling through a null pointer.
int IdOf(TModuleHandle module) {
    auto fn = reinterpret_cast<int (*)()>(GetProcAddress(module, "ProbeId"));
    return fn ? fn() : -1;
}

TEST(DynamicLibrary, MatchesFileNamesWithoutCaseInSearchOrder) {
    SearchFolders folders({kFolderTwo, kFolderOne});
    for (const char* name : {"probe.dll", "PROBE.DLL", "Probe.Dll"}) {
        TModuleHandle module = LoadLibrary(name);
        ASSERT_NE(module, nullptr) << name;
        // Folder two is listed first, so every spelling of the name resolves to its copy, with id
        // 2.
        EXPECT_EQ(IdOf(module), 2) << "the first folder of the search order wins";
        EXPECT_EQ(GetModuleFileName(module), kFolderTwo + "/Probe.dll");
        FreeLibrary(module);
    }
}

TEST(DynamicLibrary, MissingFilesAndEntryPointsGiveNull) {
    SearchFolders folders({kFolderOne});
    EXPECT_EQ(LoadLibrary("absent.dll"), nullptr);
    EXPECT_EQ(LoadLibrary(""), nullptr);
    // The name is given with its folder and a differently cased file name, and still resolves to
    // folder one's copy.
    TModuleHandle module = LoadLibrary(kFolderOne + "/PROBE.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(IdOf(module), 1);
    EXPECT_EQ(GetProcAddress(module, "NoSuchEntry"), nullptr);
    FreeLibrary(module);
}

TEST(DynamicLibrary, DefaultSearchStartsInTheProgramFolder) {
    std::vector<std::string> folders = LibrarySearchFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0], ExtractFilePath(ProgramPath()));
    // The second default folder is the normalised ../lib/volnix beside the program's folder.
    EXPECT_EQ(folders[1], ExpandFileName(ExtractFilePath(ProgramPath()) + "../lib/volnix"));
}

} // namespace
