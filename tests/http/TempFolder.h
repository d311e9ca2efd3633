// A private folder below the system temporary folder, deleted afterwards,
// and a scope that makes it the current folder.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/Paths.h"

class TTempFolder {
public:
    TTempFolder() {
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only
        // permissions, so the final name is read back from pattern.
        std::string pattern = SystemTempFolder() + "/volnix-http-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    // The copy operations are deleted, so only one object ever holds a given folder and deletes
    // it.
    ~TTempFolder() { DeleteTree(FPath); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

class TCurrentFolderScope {
public:
    // The current folder is saved before chdir; if either call fails, the constructor throws and
    // the destructor never runs.
    explicit TCurrentFolderScope(const std::string& folder) {
        char saved[PATH_MAX];
        if (!getcwd(saved, sizeof saved) || chdir(folder.c_str()) != 0)
            throw std::runtime_error("chdir failed");
        FSaved = saved;
    }
    // A destructor cannot report failure, so when the saved folder cannot be restored the process
    // aborts rather than leave later code running in the wrong folder.
    ~TCurrentFolderScope() {
        if (chdir(FSaved.c_str()) != 0)
            std::abort();
    }
    TCurrentFolderScope(const TCurrentFolderScope&) = delete;
    TCurrentFolderScope& operator=(const TCurrentFolderScope&) = delete;

private:
    std::string FSaved;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, so the file is complete when
    // the call returns; binary mode writes the bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened yields an empty string rather than an error.
    return std::string(std::istreambuf_iterator<char>(file), {});
}
