/*
 * Exercises ListFolder, which turns one folder of a loaded TSiteArchive into a TListing. Folders
 * come before files, each group is ordered by name without regard to case (sub before Sub2), and
 * every URL is relative and percent-encoded. A Trail of links also leads back up to the archive.
 * The fixture builds a zip in a scratch folder, gives the archive a folder below the work folder
 * and loads its entries before each test. ListFolder returns false for a path that names a file,
 * names nothing, or is only a prefix of a folder name.
 */
#include "app/SiaListing.h"

#include <gtest/gtest.h>

#include "../site/SiteTestSupport.h"
#include "site/SiaUtils.h"

namespace {

using namespace sitetest;

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The work folder must exist before the archive is given a folder inside it.
        ForceDirectories(GetWorkFolder());
        const std::string path = MakeArchive(Temp.Scratch.Path(), "site.zip",
                                             {"b.txt", "sub/x.htm", "A.txt", "Sub2/y.htm",
                                              "sub/deep/z.htm", "odd <&\">.txt", "mailto:x.txt"});
        // The name given to Add is the label of the first Trail step.
        Archive = Archives.Add("site");
        Archive->SetFileName(path);
        Archive->SetFolder(GetWorkFolder() + "/site");
        Archive->LoadEntries();
    }

    // Collects just the URLs, in listing order, so a whole listing can be compared in one
    // expectation.
    static std::vector<std::string> Links(const TListing& listing) {
        std::vector<std::string> links;
        for (const TListingItem& item : listing.Items)
            links.push_back(item.Url);
        return links;
    }

    // Members are destroyed in reverse order, so Archive and Archives go before Temp removes the
    // scratch folder.
    TempFolderScope Temp;
    TSiteArchives Archives;
    std::shared_ptr<TSiteArchive> Archive;
};

TEST_F(ListingTest, FoldersFirstThenFilesEachByNameLinkedRelatively) {
    TListing listing;
    ASSERT_TRUE(ListFolder(*Archive, "", listing));
    // Space, <, &, " and > become %20 %3C %26 %22 %3E. The colon is encoded as well, so the mailto
    // link stays a relative path instead of starting a scheme.
    EXPECT_EQ(Links(listing),
              (std::vector<std::string>{"./sub/", "./Sub2/", "./A.txt", "./b.txt",
                                        "./mailto%3Ax.txt", "./odd%20%3C%26%22%3E.txt"}));
    EXPECT_TRUE(listing.Items[0].Folder);
    EXPECT_FALSE(listing.Items[2].Folder);
    // Size is the member's unpacked length; Modified is only required to be set.
    EXPECT_EQ(listing.Items[2].Size, ContentOf("A.txt").size());
    EXPECT_GT(listing.Items[2].Modified, 0);
    // At the top the trail holds only the archive, linking to the folder itself.
    EXPECT_EQ(listing.Trail, (std::vector<std::pair<std::string, std::string>>{{"site", "./"}}));
}

TEST_F(ListingTest, TrailLeadsUpToTheArchive) {
    TListing listing;
    ASSERT_TRUE(ListFolder(*Archive, "sub/deep", listing));
    EXPECT_EQ(Links(listing), std::vector<std::string>{"./z.htm"});
    // Each step climbs one ../ per level between it and the listed folder, so the archive is two
    // levels above sub/deep.
    EXPECT_EQ(listing.Trail, (std::vector<std::pair<std::string, std::string>>{
                                 {"site", "./../../"}, {"sub", "./../"}, {"deep", "./"}}));
    // The same listing object is reused, and only the two new links appear, so ListFolder replaces
    // its items instead of appending.
    ASSERT_TRUE(ListFolder(*Archive, "sub", listing));
    EXPECT_EQ(Links(listing), (std::vector<std::string>{"./deep/", "./x.htm"}));
}

TEST_F(ListingTest, AFolderWithNothingBelowItIsNoFolder) {
    TListing listing;
    // Nothing at all lies below "nothing", "b.txt" is a file, and "su" matches only the start of
    // "sub".
    EXPECT_FALSE(ListFolder(*Archive, "nothing", listing));
    EXPECT_FALSE(ListFolder(*Archive, "b.txt", listing));
    EXPECT_FALSE(ListFolder(*Archive, "su", listing));
}

TEST(Listing, FoldersNeighbouringInByteOrderAndNamesAppendedAgainStayApart) {
    TempFolderScope temp;
    ForceDirectories(GetWorkFolder());
    const std::string folder = temp.Scratch.Path();
    // '-' sorts before '/', '0' after it: neither "d-sibling" nor "d0.htm"
    // lies below "d".
    const std::string source = folder + "/src";
    // Collects the quoted member names for the tar command line.
    std::string list;
    for (const std::string name : {"d/x.htm", "d/sub/a.htm", "d/sub/deeper/b.htm",
                                   "d-sibling/c.htm", "d/sub2/e.htm", "d0.htm"}) {
        ForceDirectories(ExtractFilePath(source + "/" + name));
        WriteFile(source + "/" + name, ContentOf(name));
        list += ' ' + Quote(name);
    }
    const std::string tar = folder + "/site.tar";
    // Builds an uncompressed tar first, because a second copy can only be appended with tar -rf
    // before gzip compresses it into site.tar.gz.
    RunCommand("cd " + Quote(source) + " && tar -cf " + Quote(tar) + list);
    // Rewrites x.htm with different contents so the appended copy has a different size from the
    // first.
    WriteFile(source + "/d/x.htm", "the later x.htm, longer than the first");
    RunCommand("cd " + Quote(source) + " && tar -rf " + Quote(tar) + " d/x.htm && gzip " +
               Quote(tar));
    TSiteArchives archives;
    auto archive = archives.Add("site");
    archive->SetFileName(tar + ".gz");
    archive->SetFolder(GetWorkFolder() + "/site");
    archive->LoadEntries();

    TListing listing;
    ASSERT_TRUE(ListFolder(*archive, "d", listing));
    // Three items although d/x.htm is stored twice: entries of the same name collapse into one
    // listing item.
    ASSERT_EQ(listing.Items.size(), 3U);
    EXPECT_EQ(listing.Items[0].Url, "./sub/");
    EXPECT_EQ(listing.Items[1].Url, "./sub2/");
    EXPECT_EQ(listing.Items[2].Url, "./x.htm");
    EXPECT_EQ(listing.Items[2].Size, ContentOf("d/x.htm").size()) << "the first of a name";
    ASSERT_TRUE(ListFolder(*archive, "d/sub", listing));
    ASSERT_EQ(listing.Items.size(), 2U);
    EXPECT_EQ(listing.Items[0].Url, "./deeper/");
    EXPECT_EQ(listing.Items[1].Url, "./a.htm");
    ASSERT_TRUE(ListFolder(*archive, "", listing));
    std::vector<std::string> top;
    for (const TListingItem& item : listing.Items)
        top.push_back(item.Url);
    // The top level shows d and d-sibling as folders and d0.htm as a file, each separate although
    // they share a prefix.
    EXPECT_EQ(top, (std::vector<std::string>{"./d/", "./d-sibling/", "./d0.htm"}));
    // "d/su" is only a prefix of sub and sub2, so it is no folder.
    EXPECT_FALSE(ListFolder(*archive, "d/su", listing));
    EXPECT_FALSE(ListFolder(*archive, "d/x.htm", listing));
}

} // namespace
