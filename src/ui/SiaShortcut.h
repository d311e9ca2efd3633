// What a program dropped on the settings dialog's browser field stands for.
// The desktop's shortcuts are symbolic links and .desktop files; a link gives
// its canonical target, a .desktop file the program of its Exec line (an
// absolute path, or the name found on PATH). Anything else is taken as it is.
#pragma once

#include <stdexcept>
#include <string>

// A shortcut whose target is not there.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program a shortcut starts; the path itself for a file that is no
// shortcut or a .desktop file without an Exec line. Raises EConvertError
// with "ファイルを変換できません。" when the target does not exist.
std::string ResolveShortcut(const std::string& path);
// The absolute form of an existing path; EConvertError when nothing exists
// there.
std::string NormalizeShellPath(const std::string& path);
