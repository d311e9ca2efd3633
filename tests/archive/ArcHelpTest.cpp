/*
 * Tests TArcHelp, which loads the library for the chosen TAHDllType and reports whether it is
 * usable, its file name and its format label. CanUseDll holds only when the library loaded and has
 * every entry point its table row requires; otherwise the name and label are empty. Only the
 * current type's library stays loaded, and it is unloaded when the type changes or the component
 * goes. UseDoubles chooses which set of test libraries can be found for each case.
 */
#include "archive/ArcHelp.h"
#include "ArchiveTestSupport.h"

#include <dlfcn.h>

namespace {

class ArcHelpTest : public ArchiveTest {};

// RTLD_NOLOAD returns a handle only when the library is already in the process, without loading
// it; dlclose drops the extra reference that call took.
bool IsLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST_F(ArcHelpTest, AFreshComponentKnowsNoLibrary) {
    TArcHelp help;
    // The defaults are no library type, UNPACK dialog mode and RAPID check mode.
    EXPECT_EQ(help.AHDllType(), TAHDllType::None);
    EXPECT_FALSE(help.CanUseDll());
    EXPECT_EQ(help.ConfigDlgMode, TConfigDlgMode::UNPACK);
    EXPECT_EQ(help.CheckArchiveMode, TCheckArchiveMode::RAPID);
    EXPECT_EQ(help.DLLName(), "");
}

TEST_F(ArcHelpTest, AnswersFromTheLibraryAndItsRequiredEntryPoints) {
    struct {
        const char* variant;
        TAHDllType type;
        bool usable;
        const char* dllName;
        const char* typeText;
    } cases[] = {
        {"all", TAHDllType::UnLha32, true, "UnLha32.dll", "Lzh"},
        {"all", TAHDllType::SevenZip32, true, "7-Zip32.dll", "7-Zip"},
        {"all", TAHDllType::Cab32, true, "Cab32.dll", "Cab"},
        {"all", TAHDllType::Tar32, true, "Tar32.dll", "Tar"},
        {"all", TAHDllType::UnRar32, true, "UnRar32.dll", "Rar"},
        {"all", TAHDllType::UnArj32, true, "Unarj32j.dll", "Unarj"},
        {"all", TAHDllType::Bga32, true, "Bga32.dll", "Bga"},
        {"all", TAHDllType::Yyz32, true, "Yyz32.dll", "Yz1"},
        {"all", TAHDllType::UnZip32, true, "UnZip32.dll", "UnZip"},
        {"yz1", TAHDllType::Yz1, true, "Yz1.dll", "Yz1"},
        {"lmzip", TAHDllType::LmZip32, true, "LmZip32.dll", "Zip"},
        // A library without UnlhaConfigDialog is not complete for the catalogue,
        // although the archive layer could use it.
        {"noconfig", TAHDllType::UnLha32, false, "", ""},
        // Only LMZIP32 installed: ZIP archives are refused.
        {"lmzip", TAHDllType::UnZip32, false, "", ""},
        {"all", TAHDllType::UnAce32, false, "", ""},
        {"all", TAHDllType::None, false, "", ""},
    };
    for (const auto& c : cases) {
        // Each case gets its own library set and a fresh component, so nothing loaded by an
        // earlier case carries over.
        UseDoubles({c.variant});
        TArcHelp help;
        help.SetAHDllType(c.type);
        EXPECT_EQ(help.CanUseDll(), c.usable) << c.variant << " " << static_cast<int>(c.type);
        EXPECT_EQ(help.DLLName(), c.dllName);
        EXPECT_EQ(help.DllTypeStr(), c.typeText);
    }
}

TEST_F(ArcHelpTest, EachMemberHoldsItsLibraryOnlyWhileItIsCurrent) {
    UseDoubles({"all"});
    std::string lha = DoublePath("all", "unlha32.dll");
    std::string cab = DoublePath("all", "cab32.dll");
    ASSERT_FALSE(IsLoaded(lha));
    {
        TArcHelp help;
        help.SetAHDllType(TAHDllType::UnLha32);
        EXPECT_TRUE(IsLoaded(lha));
        help.SetAHDllType(TAHDllType::Cab32);
        // Switching to Cab32 unloaded the previous library before, or while, loading the new one.
        EXPECT_FALSE(IsLoaded(lha));
        EXPECT_TRUE(IsLoaded(cab));
        EXPECT_TRUE(help.CanUseDll());
        EXPECT_EQ(help.DLLName(), "Cab32.dll");
    }
    // Destroying the component unloads the current library as well.
    EXPECT_FALSE(IsLoaded(cab));
}

TEST(ArcHelpTable, EveryTypeHasItsRowAndTheMembersTheirEntryPoints) {
    // Walks every value from 0 to Zcrypt32 and requires each row's type to equal its index, so the
    // table order matches the enum order.
    for (int t = 0; t <= static_cast<int>(TAHDllType::Zcrypt32); ++t)
        EXPECT_EQ(AHDllInfo(static_cast<TAHDllType>(t)).type, static_cast<TAHDllType>(t));
    EXPECT_EQ(AHDllInfo(TAHDllType::LmZip32).required.size(), 6u);
    EXPECT_STREQ(AHDllInfo(TAHDllType::UnRar).prefix, "RAR");
}

} // namespace
