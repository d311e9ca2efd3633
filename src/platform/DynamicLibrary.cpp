/*
 * Finds shared libraries by file name without regard to case and opens them with dlopen, wrapping
 * dlsym, dlclose and dlinfo under the names the header declares. A mutex guards the process-wide
 * folder list. When no list is set, the search uses the program's folder and ../lib/volnix beside
 * it.
 */
#include "DynamicLibrary.h"

#include "Paths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>

#include <mutex>

namespace {

// Innermost: held only to copy the folder list.
std::mutex g_foldersLock;
// An empty list means the default folders.
std::vector<std::string> g_folders;

// The file in folder whose name equals fileName without regard to case;
// an exact match wins.
std::string FindFileNoCase(const std::string& folder, const std::string& fileName) {
    // Trying the exact name first avoids scanning the folder in the common case. When several
    // names differ only in case, readdir order decides which one is found.
    std::string exact = folder + PathDelim + fileName;
    if (FileExists(exact))
        return exact;
    std::string found;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (strcasecmp(e->d_name, fileName.c_str()) == 0) {
                found = folder + PathDelim + e->d_name;
                // A matching entry that FileExists rejects is dropped, and the scan goes on.
                if (FileExists(found))
                    break;
                found.clear();
            }
        }
        closedir(dir);
    }
    return found;
}

} // namespace

std::vector<std::string> LibrarySearchFolders() {
    {
        std::lock_guard lock(g_foldersLock);
        // The list is copied under the lock and returned by value, so a concurrent
        // SetLibrarySearchFolders cannot change it in the middle of a search.
        if (!g_folders.empty())
            return g_folders;
    }
    std::string programFolder = ExtractFilePath(ProgramPath());
    return {ExpandFileName(programFolder), ExpandFileName(programFolder + "../lib/volnix")};
}

void SetLibrarySearchFolders(std::vector<std::string> folders) {
    std::lock_guard lock(g_foldersLock);
    g_folders = std::move(folders);
}

TModuleHandle LoadLibrary(const std::string& fileName) {
    if (fileName.empty())
        return nullptr;
    std::vector<std::string> folders;
    std::string name = fileName;
    if (fileName.find(PathDelim) != std::string::npos) {
        folders.push_back(ExtractFilePath(fileName));
        name = ExtractFileName(fileName);
    } else {
        folders = LibrarySearchFolders();
    }
    for (auto folder : folders) {
        // Strips trailing delimiters but keeps a lone "/", so that joining with the name gives
        // exactly one delimiter.
        while (folder.size() > 1 && folder.back() == PathDelim)
            folder.pop_back();
        std::string path = FindFileNoCase(folder, name);
        if (path.empty())
            continue;
        // A file that fails to open does not end the search; the next folder is tried.
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
    }
    return nullptr;
}

void* GetProcAddress(TModuleHandle module, const std::string& name) {
    return module ? dlsym(module, name.c_str()) : nullptr;
}

void FreeLibrary(TModuleHandle module) {
    if (module)
        dlclose(module);
}

std::string GetModuleFileName(TModuleHandle module) {
    link_map* map = nullptr;
    // dlinfo yields the object's link map, whose l_name is the path the object was loaded from.
    if (!module || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return map->l_name;
}
