#include "app/SiaHelpLinks.h"

#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "site/SiaHelpContents.h"
#include "site/SiaMarkup.h"
#include "site/SiaUtils.h"

namespace {

// The link's help file is the archive's own: compared by file name, as a
// help file names itself without a folder or with the folder it was in.
bool NamesOwnFile(const TSiteArchive& archive, const std::string& file) {
    if (file.empty())
        return true;
    const std::string name = ExtractFileName(AnsiReplaceChar(file, '\\', '/'));
    return AnsiSameText(name, ExtractFileName(archive.FileName()));
}

// The entry and fragment a page reference of the help file names.
TSiaIndivisualInfo* EntryOfReference(const TSiteArchive& archive, const std::string& reference,
                                     std::string& fragment) {
    const size_t hash = reference.find('#');
    fragment = hash == std::string::npos ? std::string() : reference.substr(hash + 1);
    const std::string path = reference.substr(0, hash);
    if (TSiaIndivisualInfo* entry = archive.FindEntryByArchivePath(path))
        return entry;
    return archive.FindEntryByArchivePath(PercentDecode(path));
}

std::string HrefOf(const TSiteArchive& archive, const std::string& local) {
    std::string file;
    const std::string target = HelpLinkTarget(local, file);
    if (!NamesOwnFile(archive, file) || target.empty())
        return {};
    const size_t colon = target.find(':');
    if (colon != std::string::npos && colon < target.find('/')) {
        const std::string scheme = AnsiLowerCase(target.substr(0, colon));
        return scheme == "http" || scheme == "https" ? target : std::string();
    }
    std::string fragment;
    const TSiaIndivisualInfo* entry = EntryOfReference(archive, target, fragment);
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
    for (size_t start = 0; start < below.size();) {
        std::string file;
        const std::string target = HelpLinkTarget(below.substr(start), file);
        if (!file.empty()) {
            std::string fragment;
            return NamesOwnFile(archive, file) ? EntryOfReference(archive, target, fragment)
                                               : nullptr;
        }
        const size_t slash = below.find('/', start);
        start = slash == std::string::npos ? below.size() : slash + 1;
    }
    return nullptr;
}
