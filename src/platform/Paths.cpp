/*
 * Path and folder services built on POSIX calls: lexical path arithmetic, stat-based existence
 * tests, a bounded file read, folder creation, ownership and mode checks for private folders,
 * recursive deletion, and the executable's and temporary folder's paths. ExpandFileName feeds
 * ForceDirectories and SystemTempFolder. DeleteTree and EmptyFolder call each other to walk a
 * tree. InspectFolder and MakeFolderPrivate share StateOf's classification.
 */
#include "Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

std::string ExpandFileName(const std::string& path) {
    if (path.empty())
        return path;
    std::string full = path;
    // Relative paths are joined to the current folder, and to the root when getcwd fails.
    if (full[0] != PathDelim) {
        char buf[4096];
        std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
        full = cwd + PathDelim + full;
    }
    const bool trailing = full.back() == PathDelim;
    std::vector<std::string> parts;
    size_t start = 0;
    // The loop runs to start == size, so a trailing delimiter yields one last empty piece. Empty
    // and "." pieces drop, and ".." drops the previous piece but never climbs above the root.
    // Example: "/a/./b/../c/" gives the parts a and c and, being trailing, "/a/c/".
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
    // The dot is sought only in the name, so "/x.d/file" has no extension, and "a.tar.gz" gives
    // ".gz".
    size_t pos = name.rfind('.');
    return pos == std::string::npos ? std::string() : name.substr(pos);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    std::string ext0 = ExtractFileExt(path);
    // Cuts the old extension's length off the end: "/opt/prog" with ".ini" gives "/opt/prog.ini".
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

bool RegularFileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ReadFileUpTo(const std::string& path, size_t limit) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized from stat and capped by limit. gcount trims it to what was actually
    // read, so a file that cannot be opened gives nothing, and bytes appended after the stat are
    // not read.
    std::string bytes(std::min(limit, size_t(st.st_size)), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

bool ForceDirectories(const std::string& path) {
    if (path.empty())
        return false;
    std::string full = ExpandFileName(path);
    // Each prefix that ends before a delimiter, and then the whole path, is made in turn, starting
    // past the root. EEXIST is accepted whatever stands there, so the final DirectoryExists
    // decides the result.
    for (size_t pos = 1; pos <= full.size(); ++pos) {
        if (pos != full.size() && full[pos] != PathDelim)
            continue;
        std::string part = full.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return DirectoryExists(full);
}

namespace {

TFolderState StateOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return TFolderState::Link;
    if (!S_ISDIR(st.st_mode))
        return TFolderState::NotFolder;
    return st.st_uid == geteuid() ? TFolderState::Own : TFolderState::Foreign;
}

} // namespace

TFolderState InspectFolder(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return TFolderState::Missing;
    return StateOf(st);
}

bool IsPrivateFolder(const std::string& path) {
    return InspectFolder(path) == TFolderState::Own;
}

TFolderState MakeFolderPrivate(const std::string& path) {
    // One descriptor for the test and the change, so that what was tested is
    // what gets the mode even if the name is swapped in between.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Our own folder left without read permission cannot be opened.
        const TFolderState state = InspectFolder(path);
        if (state != TFolderState::Own)
            return state;
        return chmod(path.c_str(), 0700) == 0 ? InspectFolder(path) : TFolderState::Exposed;
    }
    struct stat st;
    TFolderState state = fstat(fd, &st) == 0 ? StateOf(st) : TFolderState::Missing;
    // The mask takes in the set-id and sticky bits, so a mode such as 01700 is reset to 0700 as
    // well.
    if (state == TFolderState::Own && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)
        state = TFolderState::Exposed;
    close(fd);
    return state;
}

bool DeleteTree(const std::string& path) {
    struct stat st;
    // lstat, so a link is removed itself and never its target. A path that is already missing
    // counts as deleted.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        EmptyFolder(path);
        // The results of rmdir and unlink are ignored: only the final lstat says whether anything
        // is left.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
    return lstat(path.c_str(), &st) != 0;
}

bool EmptyFolder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // fdopendir takes over the descriptor, and closedir closes it. The descriptor is closed here
    // only when fdopendir fails.
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool empty = true;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // DeleteTree stands before the &&, so every entry is tried even after one fails.
        if (name != "." && name != "..")
            empty = DeleteTree(path + PathDelim + name) && empty;
    }
    closedir(dir);
    return empty;
}

std::string ProgramPath() {
    // Read once: the name the program was started under is its name for the
    // whole run (settings file, working folder, instance lock).
    static const std::string path = [] {
        char buf[4096];
        // readlink does not terminate the string, so its count is the length. A failure leaves the
        // path empty.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }();
    return path;
}

std::string SystemTempFolder() {
    auto stripped = [](std::string s) {
        while (s.size() > 1 && s.back() == PathDelim)
            s.pop_back();
        return s;
    };
    // XDG_RUNTIME_DIR must name an existing folder, while TMPDIR need only be non-empty. A TMPDIR
    // of "/var/tmp/" comes out as "/var/tmp".
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && DirectoryExists(runtime))
        return stripped(ExpandFileName(runtime));
    if (const char* tmp = getenv("TMPDIR"); tmp && *tmp)
        return stripped(ExpandFileName(tmp));
    return "/tmp";
}
