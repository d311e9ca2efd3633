// Whole files, byte for byte, and what a folder holds.
#pragma once

#include "platform/Paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

// The file's bytes; ifMissing when it cannot be opened, for tests that must
// tell a missing file from an empty one.
inline std::string ReadFile(const std::string& path, const std::string& ifMissing = "") {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ifMissing;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders; the mode, when given, replaces the one the
// umask left.
inline void WriteFile(const std::string& path, const std::string& bytes,
                      std::optional<mode_t> mode = std::nullopt) {
    if (const std::string parent = ExtractFilePath(path); !parent.empty())
        ForceDirectories(parent);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    if (!out || (mode && chmod(path.c_str(), *mode) != 0))
        throw std::runtime_error("cannot write " + path);
}

// Every file and folder below root, relative, links included (not followed).
inline std::set<std::string> TreeBelow(const std::string& root, const std::string& prefix = "") {
    std::set<std::string> names;
    DIR* dir = opendir((root + "/" + prefix).c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        names.insert(prefix + name);
        if (e->d_type == DT_DIR)
            for (const auto& inner : TreeBelow(root, prefix + name + "/"))
                names.insert(inner);
    }
    closedir(dir);
    return names;
}
