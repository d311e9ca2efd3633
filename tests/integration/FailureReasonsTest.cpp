// A file that cannot be made ready reaches the reader as 500 with the reason,
// and the error log as one record, in both URL forms; an entry the archive
// does not hold is 404, and so is an archive a full-path URL cannot open
// (only the log has its reason).
#include <gtest/gtest.h>

#include <functional>

#include "../archive/ArchiveTestSupport.h"
#include "EndToEndSupport.h"
#include "http/SiaErrorLog.h"
#include "http/SiaRequestPath.h"

namespace {

using namespace endtoend;

class FailureReasons : public ::testing::Test {
protected:
    FailureReasons() : Browser(Temp.Scratch.Path()) {
        Config = TMainConfig{FreePort(), Browser.Program, false, false, false, false, false, true};
    }
    ~FailureReasons() override {
        FreeAllBindings();
        SetLibrarySearchFolders({});
    }
    std::string Log() const {
        const std::string log = Temp.Scratch.Path() + "/" + ErrorLogFileName;
        return FileExists(log) ? ReadFile(log) : "";
    }

    TTempFolder Runtime;
    TempFolderScope Temp;
    TEnvironmentScope RuntimeFolder{"XDG_RUNTIME_DIR", Runtime.Path()};
    TCurrentFolderScope Here{Temp.Scratch.Path()}; // the error log lands here
    TBrowserRecorder Browser;
    TMainConfig Config;
};

struct TFailingCase {
    const char* name;
    // Makes the archive; returns its path.
    std::function<std::string(const std::string& folder)> arrange;
    // Run before the program starts, and once it has (and, in the short
    // form, has opened the archive).
    std::function<void()> beforeStart, afterStart;
    std::string entry;
    // The reason, and whether the log names the entry or only the archive.
    std::string reason;
    bool logNamesEntry;
};

std::string CopyOfFixture(const std::string& folder, const std::string& name) {
    const std::string copy = folder + "/" + name;
    WriteFile(copy, ReadFile(std::string(VOLNIX_FIXTURES) + "/" + name));
    return copy;
}

TEST_F(FailureReasons, AreAnswered500WithTheReasonAndLoggedOnceInBothUrlForms) {
    const std::string refusal = "command line not understood: <-x>";
    std::unique_ptr<TArchiverDouble> archiver;
    const auto scriptRefusal = [&](const std::string& folder) {
        UseDoubles({"all"});
        archiver = std::make_unique<TArchiverDouble>(DoublePath("all", "unarj32j.dll"));
        TIndivisualInfo record = Entry("index.htm", 10);
        std::memcpy(record.szAttribute, "A------", 8);
        archiver->AddEntry(record);
        archiver->SetResult("Main", 0x8012);
        archiver->SetOutput(refusal);
        const std::string archive = folder + "/refused.arj";
        WriteFile(archive, "the double never reads it");
        return archive;
    };
    const std::function<void()> unbindLibraries = [] {
        FreeAllBindings();
        UseDoubles({}); // nothing to load from
    };

    for (const bool fullPath : {false, true}) {
        Config.FullPathUrl = fullPath;
        const TFailingCase cases[] = {
            {"damaged entry",
             [](const std::string& f) { return CopyOfFixture(f, "crc.zip"); },
             {},
             {},
             "docs/[1].htm",
             "CRC error in docs/[1].htm",
             true},
            {"refused command line", scriptRefusal, {}, {}, "index.htm", refusal, true},
            // A bookmark opens its archive on demand, when the library is
            // looked for; an open archive meets a library unbound since.
            {"missing library",
             [](const std::string& f) { return CopyOfFixture(f, "fixture.zip"); },
             fullPath ? unbindLibraries : std::function<void()>{},
             fullPath ? std::function<void()>{} : unbindLibraries, "index.html",
             fullPath ? "DLLが見つかりません。" : "書庫操作ライブラリが解放されています。",
             !fullPath},
        };
        for (const TFailingCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fullPath ? ", full-path URL" : ", short URL"));
            const TTempFolder folder;
            const std::string archive = c.arrange(folder.Path());
            if (c.beforeStart)
                c.beforeStart();
            std::remove(ErrorLogFileName);
            TProgramRun run(Config, fullPath ? std::vector<std::string>{}
                                             : std::vector<std::string>{archive});
            if (c.afterStart)
                c.afterStart();
            const std::string first =
                fullPath ? EncodeFullPath(archive) : ExtractArchiveName(archive);

            const THttpReply reply = Get(Config.PortNo, TargetIn(first, c.entry));
            // An archive a full-path URL cannot open answers as a missing
            // file would, telling nothing of the file: the reason is logged.
            const bool opening = fullPath && !c.logNamesEntry;
            EXPECT_EQ(reply.Status, opening ? 404 : 500);
            EXPECT_EQ(reply.Body.find(HtmlEscape(c.reason)) != std::string::npos, !opening)
                << reply.Body;

            const std::string log = Log();
            const size_t url = log.find("\r\nurl=");
            ASSERT_NE(url, std::string::npos) << log;
            EXPECT_EQ(log.find("---"), std::string::npos) << "one record: " << log;
            const std::string path = c.logNamesEntry ? archive + "/" + c.entry : archive;
            EXPECT_NE(log.find("\r\npath=" + path + "\r\n"), std::string::npos) << log;
            const size_t msg = log.find("\r\nmsg=");
            ASSERT_NE(msg, std::string::npos) << log;
            EXPECT_NE(log.find(c.reason, msg), std::string::npos) << log;
            FreeAllBindings();
            SetLibrarySearchFolders({});
        }
    }
}

TEST_F(FailureReasons, AnEntryTheArchiveDoesNotHoldIsStill404AndNotLogged) {
    const std::string archive = CopyOfFixture(Temp.Scratch.Path(), "crc.zip");
    for (const bool fullPath : {false, true}) {
        Config.FullPathUrl = fullPath;
        TProgramRun run(Config, {archive});
        const std::string first = fullPath ? EncodeFullPath(archive) : "crc";
        EXPECT_EQ(Get(Config.PortNo, TargetIn(first, "no/such.txt")).Status, 404);
        EXPECT_EQ(Get(Config.PortNo, TargetIn(first, "index.html")).Status, 200);
    }
    EXPECT_EQ(Log(), "");
}

} // namespace
