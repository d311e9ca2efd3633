/*
 * Turns a dropped path into the program it starts. A symbolic link is followed to its canonical
 * target with realpath. A .desktop file is read for the Exec value of its [Desktop Entry] group,
 * and that value's first argument is taken as a path when it holds a separator, or else searched
 * for along PATH. Any path that is neither a link nor an existing .desktop file comes back
 * unchanged. Each failure to find an existing target raises EConvertError with the same message.
 */
#include "SiaShortcut.h"

#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

const char* const CannotConvert = "ファイルを変換できません。";

// lstat rather than stat, so the link itself is tested and not what it points to; a path that does
// not exist counts as no link.
bool IsSymbolicLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // The length runs to the last non-space: "  ab c " has first 2 and last 5, so it takes 5+1-2 =
    // 4 characters, "ab c".
    return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

// The value of Exec in the [Desktop Entry] group; empty when there is none.
std::string ExecLine(const std::string& desktopFile) {
    std::ifstream in(desktopFile);
    bool inEntry = false;
    for (std::string line; std::getline(in, line);) {
        // Dropping a trailing carriage return lets files with CRLF line ends still match the group
        // header and the Exec key.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Any later group header ends the entry group, and the first Exec found inside it
            // wins.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inEntry && eq != std::string::npos && Trim(line.substr(0, eq)) == "Exec")
            return Trim(line.substr(eq + 1));
    }
    return {};
}

// The first argument of an Exec value: quoted with double quotes (with \\, \"
// \` and \$ escapes) or running to the first space.
std::string ProgramOf(const std::string& exec) {
    std::string program;
    if (exec.empty() || exec.front() != '"')
        return exec.substr(0, exec.find(' '));
    for (size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
        // A backslash is dropped and the character after it kept as it is, so "\"a\\\"b\" x" gives
        // a"b. An unclosed quote runs to the end of the value.
        if (exec[i] == '\\' && i + 1 < exec.size())
            ++i;
        program += exec[i];
    }
    return program;
}

// The first executable file of that name in a folder of PATH; empty if none.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    // The <= still visits the empty field after a trailing colon, and an empty field means ".", so
    // PATH "/bin:" tries /bin and then the current folder.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + PathDelim + name;
        if (FileExists(candidate) && access(candidate.c_str(), X_OK) == 0)
            return ExpandFileName(candidate);
        start = end + 1;
    }
    return {};
}

} // namespace

std::string NormalizeShellPath(const std::string& path) {
    const std::string full = ExpandFileName(path);
    if (!FileExists(full) && !DirectoryExists(full))
        throw EConvertError(CannotConvert);
    return full;
}

std::string ResolveShortcut(const std::string& path) {
    if (IsSymbolicLink(path)) {
        // realpath follows the whole chain of links and returns null when the final target is
        // missing; the unique_ptr hands its allocated buffer to free.
        std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr),
                                                           &std::free);
        if (!target)
            throw EConvertError(CannotConvert);
        return NormalizeShellPath(target.get());
    }
    if (!EndsWith(path, ".desktop") || !FileExists(path))
        return path;
    const std::string program = ProgramOf(ExecLine(path));
    if (program.empty())
        return path;
    // A name holding a separator, such as /usr/bin/app or bin/app, is taken as a path and not
    // searched for.
    if (program.find(PathDelim) != std::string::npos)
        return NormalizeShellPath(program);
    const std::string found = FindOnPath(program);
    if (found.empty())
        throw EConvertError(CannotConvert);
    return found;
}
