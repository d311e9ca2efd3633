#include "app/SiaListing.h"

#include <gtest/gtest.h>

#include "../site/SiteTestSupport.h"
#include "site/SiaUtils.h"

namespace {

using namespace sitetest;

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ForceDirectories(GetWorkFolder());
        const std::string path = MakeArchive(Temp.Scratch.Path(), "site.zip",
                                             {"b.txt", "sub/x.htm", "A.txt", "Sub2/y.htm",
                                              "sub/deep/z.htm", "odd <&\">.txt", "mailto:x.txt"});
        Archive = Archives.Add("site");
        Archive->SetFileName(path);
        Archive->SetFolder(GetWorkFolder() + "/site");
        Archive->LoadEntries();
    }

    static std::vector<std::string> Links(const TListing& listing) {
        std::vector<std::string> links;
        for (const TListingItem& item : listing.Items)
            links.push_back(item.Url);
        return links;
    }

    TempFolderScope Temp;
    TSiteArchives Archives;
    std::shared_ptr<TSiteArchive> Archive;
};

TEST_F(ListingTest, FoldersFirstThenFilesEachByNameLinkedRelatively) {
    TListing listing;
    ASSERT_TRUE(ListFolder(*Archive, "", listing));
    EXPECT_EQ(Links(listing),
              (std::vector<std::string>{"./sub/", "./Sub2/", "./A.txt", "./b.txt",
                                        "./mailto%3Ax.txt", "./odd%20%3C%26%22%3E.txt"}));
    EXPECT_TRUE(listing.Items[0].Folder);
    EXPECT_FALSE(listing.Items[2].Folder);
    EXPECT_EQ(listing.Items[2].Size, ContentOf("A.txt").size());
    EXPECT_GT(listing.Items[2].Modified, 0);
    EXPECT_EQ(listing.Trail, (std::vector<std::pair<std::string, std::string>>{{"site", "./"}}));
}

TEST_F(ListingTest, TrailLeadsUpToTheArchive) {
    TListing listing;
    ASSERT_TRUE(ListFolder(*Archive, "sub/deep", listing));
    EXPECT_EQ(Links(listing), std::vector<std::string>{"./z.htm"});
    EXPECT_EQ(listing.Trail, (std::vector<std::pair<std::string, std::string>>{
                                 {"site", "./../../"}, {"sub", "./../"}, {"deep", "./"}}));
    ASSERT_TRUE(ListFolder(*Archive, "sub", listing));
    EXPECT_EQ(Links(listing), (std::vector<std::string>{"./deep/", "./x.htm"}));
}

TEST_F(ListingTest, AFolderWithNothingBelowItIsNoFolder) {
    TListing listing;
    EXPECT_FALSE(ListFolder(*Archive, "nothing", listing));
    EXPECT_FALSE(ListFolder(*Archive, "b.txt", listing));
    EXPECT_FALSE(ListFolder(*Archive, "su", listing));
}

} // namespace
