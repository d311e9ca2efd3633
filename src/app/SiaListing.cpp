#include "app/SiaListing.h"

#include <algorithm>
#include <map>

#include "platform/CodePage.h"
#include "site/SiaUtils.h"

namespace {

// "./" keeps a name such as "mailto:x" from reading as a scheme.
std::string RelativeUrl(const std::string& name, bool folder) {
    return "./" + EncodeUrlPath(name) + (folder ? "/" : "");
}

} // namespace

bool ListFolder(const TSiteArchive& archive, const std::string& folder, TListing& listing) {
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    // Case-insensitive order, and one item for a folder however many entries lie in it.
    const auto byName = [](const std::string& a, const std::string& b) {
        const int order = AnsiCompareText(a, b);
        return order != 0 ? order < 0 : a < b;
    };
    std::map<std::string, bool, decltype(byName)> folders(byName);
    std::map<std::string, const TSiaIndivisualInfo*, decltype(byName)> files(byName);
    // What lies below each folder met is passed over at once: a folder of a
    // few items costs a few steps however many entries lie deeper.
    auto [at, last] = archive.EntriesBelow(prefix);
    while (at < last) {
        const TSiaIndivisualInfo* entry = archive.EntryInPathOrder(at);
        const std::string path = entry->ArchivePath();
        if (path.size() == prefix.size()) {
            ++at;
            continue;
        }
        const std::string rest = path.substr(prefix.size());
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) {
            files.emplace(rest, entry); // of one path, the first in the archive: the one served
            ++at;
            continue;
        }
        // An empty component names nothing a browser can reach.
        const std::string folderName = rest.substr(0, slash);
        if (slash > 0)
            folders.emplace(folderName, true);
        at = archive.EntriesBelow(prefix + folderName + "/").second;
    }
    if (!folder.empty() && folders.empty() && files.empty())
        return false;

    listing = TListing{};
    listing.Archive = archive.ArchiveName();
    std::vector<std::string> components;
    for (size_t start = 0; start < folder.size();) {
        const size_t end = std::min(folder.find('/', start), folder.size());
        components.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    // The archive's top is as many levels up as the folder is deep.
    std::string up = "./";
    for (size_t i = 0; i < components.size(); ++i)
        up += "../";
    listing.Trail.emplace_back(archive.ArchiveName(), up);
    for (const std::string& component : components) {
        up.resize(up.size() - 3);
        listing.Trail.emplace_back(component, up);
    }
    for (const auto& [name, unused] : folders)
        listing.Items.push_back({name, RelativeUrl(name, true), true, 0, 0});
    for (const auto& [name, entry] : files) {
        listing.Items.push_back({name, RelativeUrl(name, false), false, entry->Size(),
                                 time_t(FileTimeToUnix(entry->LastWriteTime()))});
    }
    return true;
}
