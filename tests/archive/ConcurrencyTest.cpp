#include "ArchiveTestSupport.h"

#include <thread>

namespace {

class BindingConcurrency : public ArchiveTest {};

// Entry points are resolved lazily on whichever thread comes first; two
// threads listing through one fresh binding must both succeed, and the test
// double must see them inside at the same time (so tests that rely on it to
// prove serialisation can fail).
TEST_F(BindingConcurrency, TwoThreadsListThroughOneFreshBinding) {
    UseDoubles({"all"});
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    lha.AddEntry(Entry("a.htm", 1));
    lha.AddEntry(Entry("b.htm", 2));
    lha.SetDelayMs(50);
    TLha32 first, second; // one shared binding
    std::vector<std::string> names[2];
    auto list = [](TArchiver& archiver, std::vector<std::string>& names) {
        HARC arc = archiver.OpenArchive(nullptr, "/a/m.lzh", 0);
        TIndivisualInfo info{};
        for (int r = archiver.FindFirst(arc, "*", info); r == 0; r = archiver.FindNext(arc, info))
            names.emplace_back(info.szFileName);
        archiver.CloseArchive(arc);
    };
    std::thread a(list, std::ref(first), std::ref(names[0]));
    std::thread b(list, std::ref(second), std::ref(names[1]));
    a.join();
    b.join();
    for (const auto& listed : names)
        EXPECT_EQ(listed, (std::vector<std::string>{"a.htm", "b.htm"}));
    EXPECT_EQ(lha.MaxInside(), 2);
}

// Each extraction's member callbacks reach its own archive file, and one
// extraction that ends does not unregister the callback that another, still
// running through the same library, needs.
TEST_F(BindingConcurrency, MemberCallbacksOfTwoExtractionsAtOnceReachTheirOwnArchiveFiles) {
    UseDoubles({"all"});
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    lha.AddEntry(Entry("a.htm"));
    lha.AddEntry(Entry("b.htm"));
    TArchiveFile waiting, passing;
    std::vector<TArchiveFile*> senders[2];
    int n = 0;
    for (TArchiveFile* archive : {&waiting, &passing}) {
        archive->SetFileName("/a/m" + std::to_string(n) + ".lzh");
        archive->Options().jse = archive->Options().jso = 1;
        archive->OnEnumMember = [&senders = senders[n]](TArchiveFile& sender,
                                                        const TEnumMemberInfo64&,
                                                        bool&) { senders.push_back(&sender); };
        ++n;
    }
    lha.HoldMain(1);
    std::thread first([&] { waiting.Extract(nullptr, nullptr, "/w", {"a.htm"}); });
    EXPECT_TRUE(lha.WaitUntilHeld(1));
    // Registers, runs and unregisters while the first waits inside the library.
    passing.Extract(nullptr, nullptr, "/w", {"a.htm"});
    lha.ReleaseMain();
    first.join();
    EXPECT_EQ(senders[0], (std::vector<TArchiveFile*>{&waiting, &waiting}));
    EXPECT_EQ(senders[1], (std::vector<TArchiveFile*>{&passing, &passing}));
    EXPECT_EQ(lha.CallsOf("SetEnumMembersProc64").size(), 1u);
    EXPECT_EQ(lha.CallsOf("ClearEnumMembersProc64").size(), 1u);
}

} // namespace
