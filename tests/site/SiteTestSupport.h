// Real archives made by the real tools, and a private temporary folder.
#pragma once

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/Paths.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace sitetest {

inline std::string ContentOf(const std::string& name) {
    return "<p>content of " + name + "</p>\n";
}

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline void RunCommand(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

using TFiles = std::vector<std::pair<std::string, std::string>>; // name, content

// tar's compression switch for a compressed tar's name; nullptr for others.
inline const char* TarFilterOf(const std::string& archiveName) {
    const std::pair<const char*, const char*> filters[] = {
        {".tar.gz", "--gzip"}, {".tgz", "--gzip"},     {".tar.bz2", "--bzip2"},
        {".tbz", "--bzip2"},   {".tbz2", "--bzip2"},   {".tar.xz", "--xz"},
        {".txz", "--xz"},      {".tar.zst", "--zstd"}, {".tzst", "--zstd"},
    };
    for (const auto& [extension, filter] : filters)
        if (archiveName.ends_with(extension))
            return filter;
    return nullptr;
}

// Makes an archive of the files, in that order, with the tool for its
// extension (zip, 7z with 7zz, lzh with jlha, tar with gzip, bzip2, xz or
// zstd); a name ending in '/' becomes a folder entry (zip only).
inline std::string MakeArchiveOf(const std::string& folder, const std::string& archiveName,
                                 const TFiles& files) {
    const std::string source = folder + "/src-" + archiveName;
    ForceDirectories(source);
    std::string list;
    for (const auto& [name, content] : files) {
        if (name.back() == '/')
            ForceDirectories(source + "/" + name);
        else
            WriteFile(source + "/" + name, content);
        list += ' ';
        list += Quote(name); // not " " + Quote(): g++ 12 warns falsely (-Wrestrict) on that
    }
    const std::string archive = folder + "/" + archiveName;
    const std::string in = "cd " + Quote(source) + " && ";
    if (archiveName.ends_with(".zip"))
        RunCommand(in + "zip -q " + Quote(archive) + list);
    else if (archiveName.ends_with(".7z"))
        RunCommand(in + "7zz a -bd -y " + Quote(archive) + list + " >/dev/null");
    else if (archiveName.ends_with(".lzh"))
        RunCommand(in + "jlha a " + Quote(archive) + list + " >/dev/null");
    else if (const char* filter = TarFilterOf(archiveName))
        RunCommand(in + "tar " + filter + " -cf " + Quote(archive) + " --no-recursion" + list);
    else
        throw std::runtime_error("no tool for " + archiveName);
    return archive;
}

// The same with each file holding ContentOf(its name).
inline std::string MakeArchive(const std::string& folder, const std::string& archiveName,
                               const std::vector<std::string>& names) {
    TFiles files;
    for (const std::string& name : names)
        files.emplace_back(name, ContentOf(name));
    return MakeArchiveOf(folder, archiveName, files);
}

// Points the system temporary folder (and so the working folder) into a
// scratch folder for the life of the object.
class TempFolderScope {
public:
    TTempFolder Scratch;

private:
    TEnvironmentScope FRuntime{"XDG_RUNTIME_DIR", std::nullopt};
    TEnvironmentScope FTmp{"TMPDIR", Scratch.Path()};
};

} // namespace sitetest
