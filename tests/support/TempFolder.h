// A fresh private folder below the system temporary folder, deleted with
// everything in it when the test ends, and a scope that makes a folder the
// current one.
#pragma once

#include "platform/Paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = SystemTempFolder() + "/volnix-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
        FPath = pattern;
    }
    ~TTempFolder() { DeleteTree(FPath); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

class TCurrentFolderScope {
public:
    explicit TCurrentFolderScope(const std::string& folder) {
        char saved[PATH_MAX];
        if (!getcwd(saved, sizeof saved) || chdir(folder.c_str()) != 0)
            throw std::runtime_error("chdir " + folder + ": " + std::strerror(errno));
        FSaved = saved;
    }
    // Every later relative path would land somewhere else, so no way on.
    ~TCurrentFolderScope() {
        if (chdir(FSaved.c_str()) != 0)
            std::abort();
    }
    TCurrentFolderScope(const TCurrentFolderScope&) = delete;
    TCurrentFolderScope& operator=(const TCurrentFolderScope&) = delete;

private:
    std::string FSaved;
};
