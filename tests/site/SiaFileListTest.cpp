/*
 * Tests TSiaFileList, which splits each registered path at Delimiter and keeps, for every folder
 * level, a child list of names paired with entry pointers. Names keep the spelling and order of
 * their first registration, lookups ignore case, and registering a name again replaces its
 * pointer. A path ending in the delimiter registers the folder with its own entry, while folders
 * reached only through files carry null. With a backslash delimiter under CP932, a trail byte
 * equal to the backslash does not split a name.
 */
#include "site/SiaFileList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Entry objects are only compared by address here.
TSiaIndivisualInfo* Entry(int n) {
    // Multiplying by 16 gives distinct, nonzero, aligned values for n of 1 or more.
    return reinterpret_cast<TSiaIndivisualInfo*>(std::intptr_t(n) * 16);
}

std::vector<std::string> Names(const TSiaChildList* list) {
    std::vector<std::string> names;
    // A null list yields no names.
    for (int i = 0; list && i < list->Count(); ++i)
        names.push_back(list->Strings(i));
    return names;
}

TSiaIndivisualInfo* ObjectOf(const TSiaChildList* list, const std::string& name) {
    // A missing name is reported as a test failure and gives null.
    const int index = list->IndexOf(name);
    EXPECT_GE(index, 0) << name;
    return index < 0 ? nullptr : list->Objects(index);
}

TEST(SiaFileList, BuildsFolderLevelsWithEntriesAndFolderOnlyItems) {
    TSiaFileList list;
    list.Delimiter = '/';
    list.AddPath("index.htm", Entry(1));
    list.AddPath("img/a.gif", Entry(2));
    list.AddPath("img/b.gif", Entry(3));
    list.AddPath("doc/", Entry(4));

    const TSiaChildList* top = list.GetChildren("");
    // Order is that of first registration; "img" exists only through its files, so it carries no
    // entry.
    EXPECT_EQ(Names(top), (std::vector<std::string>{"index.htm", "img", "doc"}));
    EXPECT_EQ(ObjectOf(top, "index.htm"), Entry(1));
    EXPECT_EQ(ObjectOf(top, "img"), nullptr);
    EXPECT_EQ(ObjectOf(top, "doc"), Entry(4));

    const TSiaChildList* img = list.GetChildren("img");
    EXPECT_EQ(Names(img), (std::vector<std::string>{"a.gif", "b.gif"}));
    EXPECT_EQ(ObjectOf(img, "b.gif"), Entry(3));
    // A trailing delimiter in the lookup is ignored and gives the same list.
    EXPECT_EQ(list.GetChildren("img/"), img);

    // A folder entry without files still has a child list, an empty one.
    ASSERT_NE(list.GetChildren("doc"), nullptr);
    EXPECT_EQ(list.GetChildren("doc")->Count(), 0);
    EXPECT_EQ(list.GetChildren("nothing"), nullptr);
    // A file has no child list.
    EXPECT_EQ(list.GetChildren("img/a.gif"), nullptr);
}

TEST(SiaFileList, LookupsIgnoreCaseAndTheLastRegistrationWins) {
    TSiaFileList list;
    list.Delimiter = '/';
    list.AddPath("a.htm", Entry(1));
    list.AddPath("A.HTM", Entry(2));
    list.AddPath("Sub/x.htm", Entry(3));
    list.AddPath("SUB/y.htm", Entry(4));
    const TSiaChildList* top = list.GetChildren("");
    EXPECT_EQ(Names(top), (std::vector<std::string>{"a.htm", "Sub"}));
    // "A.HTM" replaced the pointer of "a.htm" but not its spelling.
    EXPECT_EQ(ObjectOf(top, "A.htm"), Entry(2));
    // "SUB/y.htm" lands in the folder first registered as "Sub".
    EXPECT_EQ(Names(list.GetChildren("sub")), (std::vector<std::string>{"x.htm", "y.htm"}));
}

TEST(SiaFileList, FolderEntryCarriesItsItemWhicheverOrderItIsRegisteredIn) {
    for (bool folderFirst : {true, false}) {
        TSiaFileList list;
        list.Delimiter = '/';
        if (folderFirst)
            list.AddPath("doc/", Entry(1));
        list.AddPath("doc/page.htm", Entry(2));
        if (!folderFirst)
            list.AddPath("doc/", Entry(1));
        EXPECT_EQ(ObjectOf(list.GetChildren(""), "doc"), Entry(1)) << folderFirst;
        EXPECT_EQ(Names(list.GetChildren("doc")), std::vector<std::string>{"page.htm"})
            << folderFirst;
    }
}

TEST(SiaFileList, EmptyPathRegistersNothing) {
    TSiaFileList list;
    list.AddPath("", Entry(1));
    // Not even the top-level list is created.
    EXPECT_EQ(list.GetChildren(""), nullptr);
}

TEST(SiaFileList, BackslashDelimiterNeverSplitsAShiftJisCharacter) {
    // The code page is global and is set back to UTF-8 at the end; only EXPECT checks run in
    // between, so the reset is always reached.
    SetSystemCodePage(TCodePage::Cp932);
    TSiaFileList list;
    list.Delimiter = '\\';
    const std::string hyou = "\x95\x5C"; // one kanji whose second byte is 0x5C
    list.AddPath(hyou + "\\" + hyou + ".htm", Entry(1));
    // This name ends in the trail byte 0x5C, yet it is stored as a file name, not as a folder
    // path.
    list.AddPath(hyou, Entry(2)); // ends with the trail byte, not a delimiter
    EXPECT_EQ(Names(list.GetChildren("")), std::vector<std::string>{hyou});
    EXPECT_EQ(ObjectOf(list.GetChildren(""), hyou), Entry(2));
    EXPECT_EQ(Names(list.GetChildren(hyou)), std::vector<std::string>{hyou + ".htm"});
    SetSystemCodePage(TCodePage::Utf8);
}

} // namespace
