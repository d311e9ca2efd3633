#include "Paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

std::string ExpandFileName(const std::string& path) {
    if (path.empty())
        return path;
    std::string full = path;
    if (full[0] != PathDelim) {
        char buf[4096];
        std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
        full = cwd + PathDelim + full;
    }
    const bool trailing = full.back() == PathDelim;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find(PathDelim, start);
        if (end == std::string::npos)
            end = full.size();
        std::string piece = full.substr(start, end - start);
        if (piece == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& p : parts)
        result += PathDelim + p;
    if (result.empty() || trailing)
        result += PathDelim;
    return result;
}

std::string ExtractFileName(const std::string& path) {
    size_t pos = path.rfind(PathDelim);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ExtractFilePath(const std::string& path) {
    size_t pos = path.rfind(PathDelim);
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileExt(const std::string& path) {
    std::string name = ExtractFileName(path);
    size_t pos = name.rfind('.');
    return pos == std::string::npos ? std::string() : name.substr(pos);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    std::string ext0 = ExtractFileExt(path);
    return path.substr(0, path.size() - ext0.size()) + ext;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty())
        return false;
    std::string full = ExpandFileName(path);
    for (size_t pos = 1; pos <= full.size(); ++pos) {
        if (pos != full.size() && full[pos] != PathDelim)
            continue;
        std::string part = full.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return DirectoryExists(full);
}

bool IsPrivateFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool DeleteTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string name = e->d_name;
                if (name != "." && name != "..")
                    DeleteTree(path + PathDelim + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
    return lstat(path.c_str(), &st) != 0;
}

std::string ProgramPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string SystemTempFolder() {
    auto stripped = [](std::string s) {
        while (s.size() > 1 && s.back() == PathDelim)
            s.pop_back();
        return s;
    };
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && DirectoryExists(runtime))
        return stripped(runtime);
    if (const char* tmp = getenv("TMPDIR"); tmp && *tmp)
        return stripped(tmp);
    return "/tmp";
}
