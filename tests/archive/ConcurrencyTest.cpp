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

} // namespace
