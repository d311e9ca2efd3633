// The main window's tree as a person uses it: built when the window is shown,
// filled one folder at a time, following the pages the browser asks for, and
// the files dragged out of it.
#include "UiFixture.h"

#include "site/SiaUtils.h"
#include "ui/SiaDragFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTreeWidget>
#include <QUrl>

#include <sys/stat.h>

namespace {

using namespace uitest;

// Captions of the direct children of parent, or of the top level when parent is null, in tree
// order; a folder not yet filled shows as one empty caption.
QStringList Texts(QTreeWidget& tree, QTreeWidgetItem* parent) {
    QStringList texts;
    const int count = parent ? parent->childCount() : tree.topLevelItemCount();
    for (int i = 0; i < count; ++i)
        texts << (parent ? parent->child(i) : tree.topLevelItem(i))->text(0);
    return texts;
}

// Without Qt::MatchRecursive only top-level items are searched; null when none has exactly this
// caption.
QTreeWidgetItem* TopLevel(QTreeWidget& tree, const QString& text) {
    const auto found = tree.findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

using ArchiveTree = ProgramWindows;

// Opening while hidden only adds the archive to the combo box; showing builds the top level, where
// each folder gets one empty placeholder child until it is first expanded.
TEST_F(ArchiveTree, IsBuiltWhenShownAndFilledOneFolderAtATime) {
    Logic->OpenArchive(Fixture("fixture.zip"));
    EXPECT_EQ(Form->CmbArchives->count(), 1);
    EXPECT_EQ(Form->CmbArchives->currentText(), "fixture");
    EXPECT_EQ(Form->TrvFiles->topLevelItemCount(), 0) << "nothing is built while hidden";

    Form->Show();
    QTreeWidget& tree = *Form->TrvFiles;
    EXPECT_EQ(Texts(tree, nullptr),
              (QStringList{"index.html", "docs", "-dash.txt", "日本語", "big.txt"}));
    QTreeWidgetItem* docs = TopLevel(tree, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(Texts(tree, docs), QStringList{""}) << "one placeholder";
    EXPECT_FALSE(docs->isExpanded());

    // Expanding replaces the placeholder with the folder's files in archive order; collapsing and
    // expanding again must not add them a second time.
    docs->setExpanded(true);
    const QStringList files{"a b.txt", "#hash.txt", "plus+.txt", "[1].htm"};
    EXPECT_EQ(Texts(tree, docs), files);
    docs->setExpanded(false);
    docs->setExpanded(true);
    EXPECT_EQ(Texts(tree, docs), files) << "no second fill";
    // A file node carries an icon of its own; folders share image 0.
    EXPECT_FALSE(docs->child(0)->icon(0).isNull());
}

TEST_F(ArchiveTree, ShowsNoEmptyFoldersAndLetsFoldersOfFoldersOpen) {
    // The folder entry empty/ holds nothing and is left out; outer holds only a folder, yet still
    // opens, and inner in turn gets a placeholder.
    sitetest::MakeArchiveOf(Files.Path(), "shelf.zip",
                            {{"empty/", ""}, {"outer/inner/page.htm", "x"}, {"top.txt", "y"}});
    Form->Show();
    Logic->OpenArchive(Files / "shelf.zip");
    QTreeWidget& tree = *Form->TrvFiles;
    EXPECT_EQ(Texts(tree, nullptr), (QStringList{"outer", "top.txt"}));
    QTreeWidgetItem* outer = TopLevel(tree, "outer");
    outer->setExpanded(true);
    EXPECT_EQ(Texts(tree, outer), QStringList{"inner"});
    EXPECT_EQ(Texts(tree, outer->child(0)), QStringList{""}) << "an expand button";
}

TEST_F(ArchiveTree, PickingAnotherArchiveRebuildsTheTreeCollapsed) {
    Form->Show();
    Logic->OpenArchive(Fixture("fixture.zip"));
    TopLevel(*Form->TrvFiles, "docs")->setExpanded(true);
    Logic->OpenArchive(Archive("second.zip", {"only.htm"}));
    EXPECT_EQ(Texts(*Form->TrvFiles, nullptr), QStringList{"only.htm"});

    // Going back to the first archive builds its tree afresh, so docs, expanded before, is
    // collapsed again with only its placeholder.
    Form->CmbArchives->setCurrentIndex(0);
    Form->CmbArchivesChange();
    QTreeWidgetItem* docs = TopLevel(*Form->TrvFiles, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_FALSE(docs->isExpanded());
    EXPECT_EQ(Texts(*Form->TrvFiles, docs), QStringList{""});
}

TEST_F(ArchiveTree, FollowsARequestedPageIntoACollapsedFolderButNotAnImage) {
    Logic->OpenArchive(Archive("site.zip", {"index.htm", "a/b/page.html", "a/b/logo.png"}));
    Form->Show();
    QTreeWidget& tree = *Form->TrvFiles;
    ASSERT_FALSE(TopLevel(tree, "a")->isExpanded());

    // Serving a page selects its node once events run and expands every collapsed ancestor, here a
    // and a/b.
    EXPECT_EQ(Get(Server.Port, "/site/a/b/page.html").Status, 200);
    ASSERT_TRUE(EventuallyTrue([&] { return !tree.selectedItems().isEmpty(); }));
    QTreeWidgetItem* page = tree.selectedItems().first();
    EXPECT_EQ(page->text(0), "page.html");
    EXPECT_TRUE(page->parent()->isExpanded());
    EXPECT_TRUE(page->parent()->parent()->isExpanded());

    tree.clearSelection();
    // The image selects nothing; a page requested after it proves that the requests were followed,
    // because the page and not the image ends up selected.
    EXPECT_EQ(Get(Server.Port, "/site/a/b/logo.png").Status, 200);
    EXPECT_EQ(Get(Server.Port, "/site/index.htm").Status, 200); // a page after it
    ASSERT_TRUE(EventuallyTrue([&] { return !tree.selectedItems().isEmpty(); }));
    EXPECT_EQ(tree.selectedItems().first()->text(0), "index.htm") << "the image selected nothing";

    // Hidden, the window's tree is left alone.
    tree.clearSelection();
    Form->hide();
    EXPECT_EQ(Get(Server.Port, "/site/a/b/page.html").Status, 200);
    // A false result is expected: the selection stays empty for the whole wait while the window is
    // hidden.
    EXPECT_FALSE(EventuallyTrue([&] { return !tree.selectedItems().isEmpty(); }));
}

TEST_F(ArchiveTree, FollowsARequestedPageIntoItsOwnArchive) {
    // The same documents in two archives: the shown one must not stand in.
    Logic->OpenArchive(Archive("docs.zip", {"index.htm", "library/os.html"}));
    Logic->OpenArchive(Archive("docs.7z", {"index.htm", "library/os.html"}));
    Form->Show();
    // The second archive with the same base name is listed as docs~2 and becomes the current one.
    ASSERT_EQ(Form->CmbArchives->currentText(), "docs~2");
    // Told apart by their icons and full paths.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(Form->CmbArchives->itemIcon(i).isNull()) << i;
    EXPECT_EQ(Form->CmbArchives->itemData(0, Qt::ToolTipRole).toString().toStdString(),
              Files / "docs.zip");
    EXPECT_EQ(Form->CmbArchives->toolTip().toStdString(), Files / "docs.7z");
    QTreeWidget& tree = *Form->TrvFiles;

    // The request names docs, so the combo box switches back to the zip although the 7z with the
    // same paths is shown; the tooltip and the drag path follow the switch.
    EXPECT_EQ(Get(Server.Port, "/docs/library/os.html").Status, 200);
    ASSERT_TRUE(EventuallyTrue([&] { return !tree.selectedItems().isEmpty(); }));
    EXPECT_EQ(Form->CmbArchives->currentText(), "docs");
    EXPECT_EQ(Form->CmbArchives->toolTip().toStdString(), Files / "docs.zip");
    EXPECT_EQ(Form->DragItems().at(0).LocalPath, GetWorkFolder() + "/docs/library/os.html");

    Form->TrvFilesDblClick();
    const std::string url =
        "http://localhost:" + std::to_string(Config.PortNo) + "/docs/library/os.html\n";
    // Browser.Urls holds each URL opened in the browser, each followed by a newline.
    EXPECT_TRUE(EventuallyTrue([&] { return Browser.Urls() == url; })) << Browser.Urls();
}

// 200 entries in a 300 by 200 window make the list long enough to scroll, so a nonzero scroll
// position can be compared after closing and showing again.
TEST_F(ArchiveTree, HidingAndShowingKeepsFoldersSelectionAndScroll) {
    std::vector<std::string> entries;
    for (int i = 0; i < 200; ++i)
        entries.push_back("folder/page" + std::to_string(1000 + i) + ".htm");
    Logic->OpenArchive(Archive("long.zip", entries));
    Logic->OpenArchive(Archive("short.zip", {"one.htm", "two/three.htm"}));
    Form->resize(300, 200);
    Form->Show();
    QTreeWidget& tree = *Form->TrvFiles;
    Form->CmbArchives->setCurrentIndex(0);
    Form->CmbArchivesChange();
    QTreeWidgetItem* folder = TopLevel(tree, "folder");
    folder->setExpanded(true);
    tree.setCurrentItem(folder->child(150));
    tree.scrollToItem(folder->child(150));
    const int scrolled = tree.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    Form->close();
    Form->Show();
    ASSERT_EQ(TopLevel(tree, "folder"), folder) << "the tree was rebuilt";
    EXPECT_TRUE(folder->isExpanded());
    EXPECT_EQ(tree.currentItem(), folder->child(150));
    EXPECT_EQ(tree.verticalScrollBar()->value(), scrolled);

    // Another archive starts at its own top.
    Form->CmbArchives->setCurrentIndex(1);
    Form->CmbArchivesChange();
    EXPECT_EQ(Texts(tree, nullptr), (QStringList{"one.htm", "two"}));
    // Each archive gets its own tree, and the new one starts scrolled to the top.
    EXPECT_EQ(tree.verticalScrollBar()->value(), 0);

    // An archive opened while hidden is shown when the window comes back.
    Form->close();
    Logic->OpenArchive(Archive("later.zip", {"later.htm"}));
    Form->Show();
    EXPECT_EQ(Texts(tree, nullptr), QStringList{"later.htm"});
}

TEST_F(ArchiveTree, EnterOnAFileOpensItInTheBrowser) {
    Form->Show();
    Logic->OpenArchive(Archive("keys.zip", {"index.htm", "sub/page.htm"}));
    QTreeWidget& tree = *Form->TrvFiles;
    QTreeWidgetItem* sub = TopLevel(tree, "sub");
    tree.setCurrentItem(sub);
    // Return on the folder sub opens nothing, so the only URL expected is the file's; the same
    // event object is sent both times.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&tree, &enter);
    sub->setExpanded(true);
    tree.setCurrentItem(sub->child(0));
    QApplication::sendEvent(&tree, &enter);
    const std::string url =
        "http://localhost:" + std::to_string(Config.PortNo) + "/keys/sub/page.htm\n";
    EXPECT_TRUE(EventuallyTrue([&] { return Browser.Urls() == url; })) << Browser.Urls();
}

TEST_F(ArchiveTree, DoubleClickOnAFileOpensItInTheBrowser) {
    Form->Show();
    Logic->OpenArchive(Fixture("fixture.zip"));
    QTreeWidget& tree = *Form->TrvFiles;
    TopLevel(tree, "docs")->setExpanded(true); // a folder: the tree's own business
    tree.setCurrentItem(TopLevel(tree, "docs"));
    Form->TrvFilesDblClick();
    // Child 3 is [1].htm, whose brackets appear as %5B and %5D in the opened URL.
    tree.setCurrentItem(TopLevel(tree, "docs")->child(3));
    Form->TrvFilesDblClick();
    const std::string url =
        "http://localhost:" + std::to_string(Config.PortNo) + "/fixture/docs/%5B1%5D.htm\n";
    EXPECT_TRUE(EventuallyTrue([&] { return Browser.Urls() == url; })) << Browser.Urls();
}

// With PortNo 0 the URL uses the port the server really got, Server.Port, not the configured 0.
TEST_F(ArchiveTree, DoubleClickWithPortZeroOpensThePortTheServerWasGiven) {
    TMainConfig chosen = Config;
    chosen.PortNo = 0;
    Logic->ApplySettings(chosen); // the server moves to a port the system chooses
    ASSERT_NE(Server.Port, 0);
    Form->Show();
    Logic->OpenArchive(Fixture("fixture.zip"));
    QTreeWidget& tree = *Form->TrvFiles;
    tree.setCurrentItem(TopLevel(tree, "index.html"));
    Form->TrvFilesDblClick();
    const std::string url =
        "http://localhost:" + std::to_string(Server.Port) + "/fixture/index.html";
    EXPECT_TRUE(EventuallyTrue([&] { return Browser.Urls() == url + "\n"; })) << Browser.Urls();
    EXPECT_EQ(Get(Server.Port, url.substr(url.find('/', 7))).Status, 200);
}

TEST_F(ArchiveTree, DroppedArchivesOpenInTheOrderDelivered) {
    Form->Show();
    const std::vector<std::string> dropped = {Archive("c.zip", {"index.htm"}),
                                              Archive("a.zip", {"index.htm"}),
                                              Archive("b.zip", {"index.htm"})};
    // The archives are listed in drop order, not sorted by name, and the index.htm of each is
    // opened in the browser in the same order.
    Form->DftMainDrop(dropped);
    QStringList names;
    for (int i = 0; i < Form->CmbArchives->count(); ++i)
        names << Form->CmbArchives->itemText(i);
    EXPECT_EQ(names, (QStringList{"c", "a", "b"}));
    const std::string base = "http://localhost:" + std::to_string(Config.PortNo);
    const std::string urls =
        base + "/c/index.htm\n" + base + "/a/index.htm\n" + base + "/b/index.htm\n";
    EXPECT_TRUE(EventuallyTrue([&] { return Browser.Urls() == urls; })) << Browser.Urls();
}

TEST(TreeDrag, StartsOnlyBeyondFivePixelsFromALeftPressOnANode) {
    // A drag starts only after a press with leftAlone over a node, then a move of more than five
    // pixels on either axis: 5,5 and -5,-5 start nothing, while 6,0 and 0,-6 start one.
    const struct {
        bool leftAlone, overNode;
        int dx, dy;
        bool starts;
    } cases[] = {
        {true, true, 5, 5, false}, {true, true, -5, -5, false},  {true, true, 6, 0, true},
        {true, true, 0, -6, true}, {false, true, 20, 20, false}, {true, false, 20, 20, false},
    };
    for (const auto& c : cases) {
        TTreeDrag drag;
        drag.MouseDown(c.leftAlone, 100, 100, c.overNode);
        EXPECT_EQ(drag.MouseMove(100 + c.dx, 100 + c.dy), c.starts)
            << c.leftAlone << c.overNode << " " << c.dx << "," << c.dy;
    }
    // After MouseUp a move starts nothing; a new press arms it again, and once a drag has started,
    // later moves return false until the next press.
    TTreeDrag drag;
    drag.MouseDown(true, 10, 10, true);
    EXPECT_FALSE(drag.MouseMove(15, 15));
    drag.MouseUp();
    EXPECT_FALSE(drag.MouseMove(40, 40)) << "released: moving starts nothing";
    drag.MouseDown(true, 10, 10, true);
    EXPECT_TRUE(drag.MouseMove(16, 10));
    EXPECT_FALSE(drag.MouseMove(40, 40)) << "one drag per press";
}

TEST_F(ArchiveTree, DraggedFileIsUnpackedOnlyWhenTheTargetAsksForIt) {
    Form->Show();
    Logic->OpenArchive(Fixture("fixture.zip"));
    QTreeWidget& tree = *Form->TrvFiles;
    QTreeWidgetItem* docs = TopLevel(tree, "docs");
    tree.setCurrentItem(docs);
    // A folder gives no drag items, and a file gives one, whose LocalPath lies in the work folder
    // though nothing is unpacked until urls is asked for.
    EXPECT_TRUE(Form->DragItems().empty()) << "a folder is not dragged";
    docs->setExpanded(true);
    tree.setCurrentItem(docs->child(0));
    const std::vector<TDragItem> items = Form->DragItems();
    ASSERT_EQ(items.size(), 1u);
    const std::string local = GetWorkFolder() + "/fixture/docs/a b.txt";
    EXPECT_EQ(items[0].LocalPath, local);

    TDragFiles files(items);
    EXPECT_TRUE(files.hasUrls());
    EXPECT_FALSE(FileExists(local)) << "offering the files unpacks nothing";
    const QList<QUrl> urls = files.urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), local);
    EXPECT_EQ(ReadFile(local), "a name with a space\n");

    // The mode the archive records, masked by the umask.
    struct stat st {};
    ASSERT_EQ(stat(local.c_str(), &st), 0);
    // umask can be read only by setting it, so it is set to 0 and restored at once; with umask 022
    // the expected mode is 0644 & ~022 = 0644, and with 077 it is 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask) << std::oct << st.st_mode;

    // Already unpacked: not unpacked again.
    WriteFile(local, "kept");
    TDragFiles again(items);
    // text/uri-list yields the encoded file URL ended by CRLF, while the file keeps the bytes
    // written into it.
    EXPECT_EQ(again.data("text/uri-list").toStdString(),
              QUrl::fromLocalFile(QString::fromStdString(local)).toEncoded().toStdString() +
                  "\r\n");
    EXPECT_EQ(ReadFile(local), "kept");
}

} // namespace
