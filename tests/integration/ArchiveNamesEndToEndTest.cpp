// Entry names as real archives hold them, through the real controller,
// server and archiver libraries: "./" before every name, names that look
// like patterns or hold a quote.
#include <gtest/gtest.h>

#include "EndToEndSupport.h"
#include "site/SiaUtils.h"

namespace {

using namespace endtoend;

TEST(ArchiveNamesEndToEnd, FolderPackedWithItsDotIsServedAtItsNormalNames) {
    TTempFolder runtime;
    TempFolderScope temp;
    TEnvironmentScope runtimeFolder{"XDG_RUNTIME_DIR", runtime.Path()};
    TBrowserRecorder browser(temp.Scratch.Path());
    TMainConfig config{FreePort(), browser.Program, false, false, false, true, false, true};

    const TFiles pages = {
        {"index.html", "<a href=\"docs/page.htm\">page</a>"},
        {"docs/page.htm", "<p>a page</p>"},
        {"*.htm", "<p>a star</p>"},
        {"what?.htm", "<p>a question</p>"},
        {"say \"hi\".htm", "<p>a quote</p>"},
    };
    const std::string source = temp.Scratch / "site";
    for (const auto& [name, content] : pages) {
        ForceDirectories(ExtractFilePath(source + "/" + name));
        WriteFile(source + "/" + name, content);
    }
    const std::string archive = temp.Scratch / "site.tgz";
    // As people pack a folder: every name starts with "./".
    RunCommand("tar -czf " + Quote(archive) + " -C " + Quote(source) + " .");

    TProgramRun run(config, {archive});
    const auto urls = browser.Urls(1);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(TargetOf(urls[0]), "/site/index.html");
    for (const auto& [name, content] : pages) {
        const THttpReply reply = Get(config.PortNo, "/site/" + EncodeUrlPath(name));
        EXPECT_EQ(reply.Status, 200) << name;
        EXPECT_EQ(reply.Body, content) << name;
    }
}

} // namespace
