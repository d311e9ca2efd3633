// Help files and electronic books as sites: where they start, their
// contents, their charset; and the small readers of their own documents.
#include "site/SiaBookPackage.h"
#include "site/SiaHelpContents.h"
#include "site/SiaMarkup.h"
#include "site/SiaUnpacker.h"

#include <gtest/gtest.h>

#include "SiteTestSupport.h"
#include "site/SiaUtils.h"

namespace {

using namespace sitetest;

// Folder holding the prebuilt help and book files that the cases below open.
const std::string kBooks = BOOKS;

class BookSiteTest : public ::testing::Test {
protected:
    void SetUp() override { ForceDirectories(GetWorkFolder()); }

    std::shared_ptr<TSiteArchive> Open(const std::string& path) {
        auto archive = Archives.Add(Archives.UnusedName(ExtractArchiveName(path)));
        archive->SetFileName(path);
        archive->SetFolder(GetWorkFolder() + "/" + archive->ArchiveName());
        archive->LoadEntries();
        return archive;
    }

    TempFolderScope Temp;
    TSiteArchives Archives;
};

// Broken: a container that names no package, so the index rule picks index.html.
TEST_F(BookSiteTest, StartPageIsTheFilesOwnThenTheIndexRule) {
    // A book whose container names no package, and one without a container.
    const std::string broken = MakeArchive(Temp.Scratch.Path(), "broken.zip",
                                           {"index.html", "META-INF/container.xml", "a.xhtml"});
    // A package outside the book, then one whose pages climb out of it.
    const std::string climbing =
        MakeArchiveOf(Temp.Scratch.Path(), "climbing.zip",
                      {{"index.html", "top"},
                       {"META-INF/container.xml", "<rootfile full-path=\"../../outside.opf\"/>"}});
    // The nav item's href climbs above the archive's top, so top.html is never chosen and the
    // index rule gives docs/index.html.
    const std::string escaping =
        MakeArchiveOf(Temp.Scratch.Path(), "escaping.zip",
                      {{"docs/index.html", "index"},
                       {"top.html", "reached only by climbing above the top"},
                       {"META-INF/container.xml", "<rootfile full-path=\"OPS/p.opf\"/>"},
                       {"OPS/p.opf", "<package version=\"3.0\"><item id=\"n\" properties=\"nav\" "
                                     "href=\"../../top.html\"/><itemref idref=\"n\"/></package>"}});
    const std::pair<std::string, std::string> cases[] = {
        {kBooks + "/help.chm", "intro.html"},                   // the default topic
        {kBooks + "/toc.chm", "part/first.html"},               // the contents' first topic
        {kBooks + "/plain.chm", "docs/index.html"},             // neither
        {kBooks + "/book3.epub", "OEBPS/nav.xhtml"},            // the navigation document
        {kBooks + "/book2.epub", "OEBPS/text/chapter 1.xhtml"}, // the spine's first page
        {broken, "index.html"},
        {climbing, "index.html"},
        {escaping, "docs/index.html"},
    };
    for (const auto& [path, startPage] : cases) {
        auto archive = Open(path);
        const TSiaIndivisualInfo* page = archive->FindStartPage();
        // "(none)" stands for a null start page, so a missing page shows in the failure message.
        EXPECT_EQ(page ? page->ArchivePath() : "(none)", startPage) << path;
    }
}

TEST_F(BookSiteTest, HelpFileGivesItsContentsAndCharsetInTheCodePage) {
    auto help = Open(kBooks + "/help.chm");
    // The help file's own charset is reported, while the book below has none and no contents.
    EXPECT_EQ(help->PageCharset(), "Shift_JIS");
    const auto& contents = help->Contents();
    ASSERT_EQ(contents.size(), 3U);
    EXPECT_EQ(contents[0].Name, "Introduction");
    EXPECT_EQ(contents[1].Name, "Chapter 1");
    ASSERT_EQ(contents[1].Children.size(), 1U);
    EXPECT_EQ(contents[1].Children[0].Local, "chapter1/section.html");
    ASSERT_EQ(contents[2].Children.size(), 2U);
    // Written in CP932 in the file; the page of that name is an entry.
    EXPECT_EQ(contents[2].Children[1].Name, "日本語");
    EXPECT_EQ(contents[2].Children[1].Local, "名前.html");
    EXPECT_NE(help->FindEntryByArchivePath("名前.html"), nullptr);
    // Help files match paths ignoring case; books are not checked for this.
    EXPECT_NE(help->FindEntryByArchivePath("CHAPTER1/Section.html"), nullptr)
        << "help links ignore case";

    auto book = Open(kBooks + "/book3.epub");
    EXPECT_EQ(book->PageCharset(), "");
    EXPECT_TRUE(book->Contents().empty());
}

TEST(HelpContents, NestedListsBecomeChildrenAndBrokenMarkupIsSurvived) {
    // Entities are decoded, a nested list becomes the children of the item before it, the
    // commented item and the site-properties object are skipped, and lower-case or unquoted
    // attributes are accepted. The final unclosed item is dropped, leaving two topics.
    const std::string sitemap = R"(<HTML><BODY>
<OBJECT type="text/site properties"><param name="Window Styles" value="0x800025"></OBJECT>
<UL>
  <LI> <OBJECT type="text/sitemap"><param name="Name" value="A &amp; B"><param name="Local" value="a.htm"></OBJECT>
  <UL><LI><OBJECT type="text/sitemap"><param name="Name" value="A1"><param name="Local" value="a\1.htm#x"></OBJECT></UL>
  <!-- <LI><OBJECT type="text/sitemap"><param name="Name" value="commented"></OBJECT> -->
  <LI><object TYPE='text/sitemap'><PARAM NAME=name VALUE=B><param name="Local" value="b.htm"></object>
</UL>
<UL><LI><OBJECT type="text/sitemap"><param name="Name" value="unclosed")";
    const auto topics = ParseHelpContents(sitemap);
    ASSERT_EQ(topics.size(), 2U);
    EXPECT_EQ(topics[0].Name, "A & B");
    ASSERT_EQ(topics[0].Children.size(), 1U);
    EXPECT_EQ(topics[0].Children[0].Local, "a\\1.htm#x");
    EXPECT_EQ(topics[1].Name, "B");
    EXPECT_TRUE(topics[1].Children.empty());

    // Lists nested beyond the limit stay at the deepest level allowed.
    std::string deep;
    // Ten thousand nested lists; the walk follows the last child at each level, and the depth must
    // stay within MaxHelpContentsDepth.
    for (int i = 0; i < 10000; ++i)
        deep += R"(<UL><LI><OBJECT type="text/sitemap"><param name="Name" value="x"></OBJECT>)";
    const auto nested = ParseHelpContents(deep);
    size_t depth = 0;
    for (const auto* level = &nested; !level->empty(); level = &level->back().Children)
        ++depth;
    EXPECT_LE(depth, MaxHelpContentsDepth);
}

TEST(HelpContents, HelpLinksNameAPageOfAFile) {
    const struct {
        std::string link, target, file;
    } cases[] = {
        {"ms-its:help.chm::/intro.html", "intro.html", "help.chm"},
        {"MS-ITS:Help.CHM::/a/b.htm#top", "a/b.htm#top", "Help.CHM"},
        {"mk:@MSITStore:C:\\docs\\help.chm::/a\\b.htm", "a/b.htm", "C:\\docs\\help.chm"},
        {"its:help.chm::x.htm", "x.htm", "help.chm"},
        {"ms-its:help.chm", "", ""},
        {"chapter1\\section.html", "chapter1/section.html", ""},
        {"/top.htm", "top.htm", ""},
    };
    for (const auto& c : cases) {
        // Starting from "?" shows that file is overwritten in every case, with an empty string
        // when the link names no file.
        std::string file = "?";
        // Prefixes are matched ignoring case; the page part loses any leading slash and has
        // backslashes turned into slashes; a link with no "::" part gives nothing.
        EXPECT_EQ(HelpLinkTarget(c.link, file), c.target) << c.link;
        EXPECT_EQ(file, c.file) << c.link;
    }
}

TEST(BookPackage, ContainerPackageAndPaths) {
    // The rootfile with the package media type is chosen, passing over the PDF listed first.
    EXPECT_EQ(BookPackagePath(R"(<container><rootfiles>
        <rootfile full-path="other.pdf" media-type="application/pdf"/>
        <rootfile full-path="OPS/book.opf" media-type="application/oebps-package+xml"/>
        </rootfiles></container>)"),
              "OPS/book.opf");
    EXPECT_EQ(BookPackagePath("<container/>"), "");

    const std::pair<std::string, std::string> packages[] = {
        // Version 3: the navigation document, wherever the spine has it.
        {R"(<package version="3.0"><manifest><item id="c" href="c.xhtml"/>
            <item id="n" href="nav%20doc.xhtml#toc" properties="scripted nav"/></manifest>
            <spine><itemref idref="c"/></spine></package>)",
         "nav doc.xhtml"},
        // Version 2, or 3 without one: the first page read in order.
        {R"(<opf:package version="2.0"><opf:manifest><opf:item id="cover" href="cover.xhtml"/>
            <opf:item id="c1" href="text/c1.xhtml"/></opf:manifest>
            <opf:spine><opf:itemref idref="cover" linear="no"/><opf:itemref idref="c1"/></opf:spine></opf:package>)",
         "text/c1.xhtml"},
        {R"(<package version="3.0"><manifest><item id="c" href="c.xhtml"/></manifest>
            <spine><itemref idref="missing"/><itemref idref="c"/></spine></package>)",
         "c.xhtml"},
        {"<package version=\"2.0\"><spine/></package>", ""},
    };
    // Version 3 takes the item whose properties include nav, percent-decoded and without its
    // fragment. Otherwise the first spine item is used, skipping linear="no" items and idrefs that
    // match no manifest item; namespace prefixes on elements are ignored.
    for (const auto& [package, start] : packages)
        EXPECT_EQ(BookStartPage(package), start) << package;

    const struct {
        std::string base, reference, path;
    } paths[] = {
        {"OEBPS/content.opf", "text/a.xhtml", "OEBPS/text/a.xhtml"},
        {"content.opf", "a.xhtml", "a.xhtml"},
        {"OEBPS/content.opf", "../a.xhtml", "a.xhtml"},
        {"OEBPS/content.opf", "./x/../b.xhtml", "OEBPS/b.xhtml"},
        {"OEBPS/content.opf", "../../etc/passwd", ""},
    };
    // References resolve against the package's folder; one that climbs above the archive's top
    // gives an empty path.
    for (const auto& c : paths)
        EXPECT_EQ(ResolveBookPath(c.base, c.reference), c.path) << c.reference;
}

TEST(Markup, TagsAttributesAndWhatIsPassedOver) {
    const auto tags =
        ScanTags(R"(<?xml version="1.0"?><!DOCTYPE x><a:Root B:Attr='v&#47;1' bare=x2 flag>
        <![CDATA[<notatag>]]> 1 < 2 <!-- <hidden> --></a:Root>)");
    // Only the opening and closing root tags count: the XML declaration, DOCTYPE, CDATA, comment
    // and the stray "<" in "1 < 2" make no tags.
    ASSERT_EQ(tags.size(), 2U);
    // Names lose their namespace prefix and are lower-cased, attributes too; entities in values
    // are decoded and a bare attribute is present with no value.
    EXPECT_EQ(tags[0].Name, "root");
    EXPECT_EQ(tags[0].Attribute("attr"), "v/1");
    EXPECT_EQ(tags[0].Attribute("bare"), "x2");
    EXPECT_EQ(tags[0].Attributes.count("flag"), 1U);
    EXPECT_EQ(tags[1].Name, "/root");
    // Well-formed escapes are decoded, while malformed or truncated ones stay as written.
    EXPECT_EQ(PercentDecode("a%20b%2Fc%zz%4"), "a b/c%zz%4");
}

} // namespace
