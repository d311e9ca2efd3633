/*
 * Turns a help file's own links into server paths: ContentsItemsOf walks the table of contents
 * recursively, resolving each topic's link through HrefOf, and EntryOfHelpLink scans a request
 * path for the first segment HelpLinkTarget reads as naming a file.
 */
#include "app/SiaHelpLinks.h"

#include "platform/CodePage.h"
#include "site/SiaHelpContents.h"
#include "site/SiaUtils.h"

namespace {

std::string HrefOf(const TSiteArchive& archive, const std::string& local) {
    std::string file;
    const std::string target = HelpLinkTarget(local, file);
    const size_t colon = target.find(':');
    // A link with a scheme before any '/' and no file part lies outside the archive: only http and
    // https are kept, so any other scheme gives an empty href and the topic shows its name only.
    if (file.empty() && colon != std::string::npos && colon < target.find('/')) {
        const std::string scheme = AnsiLowerCase(target.substr(0, colon));
        return scheme == "http" || scheme == "https" ? target : std::string();
    }
    std::string fragment;
    const TSiaIndivisualInfo* entry = archive.FindEntryByHelpLink(local, fragment);
    if (!entry)
        return {};
    std::string href = EncodeUrlPath(entry->ArchivePath());
    if (!fragment.empty()) {
        href += '#'; // not "#" + ...: g++ 12 warns falsely (-Wrestrict) on that
        href += EncodeUrlPath(fragment);
    }
    return href;
}

std::vector<TContentsItem> ItemsOf(const TSiteArchive& archive,
                                   const std::vector<THelpTopic>& topics) {
    std::vector<TContentsItem> items;
    for (const THelpTopic& topic : topics)
        items.push_back(
            {topic.Name, HrefOf(archive, topic.Local), ItemsOf(archive, topic.Children)});
    return items;
}

} // namespace

std::vector<TContentsItem> ContentsItemsOf(const TSiteArchive& archive) {
    return ItemsOf(archive, archive.Contents());
}

TSiaIndivisualInfo* EntryOfHelpLink(const TSiteArchive& archive, const std::string& below) {
    // Each pass hands HelpLinkTarget the path from one segment start on; the first start that
    // yields a file decides, whether or not the entry is found, and a path with none gives null.
    for (size_t start = 0; start < below.size();) {
        std::string file;
        HelpLinkTarget(below.substr(start), file);
        if (!file.empty()) {
            std::string fragment;
            return archive.FindEntryByHelpLink(below.substr(start), fragment);
        }
        const size_t slash = below.find('/', start);
        start = slash == std::string::npos ? below.size() : slash + 1;
    }
    return nullptr;
}
