// File-system services: the path delimiter, names, lexical expansion and the
// program's own folders.
#pragma once

#include <cstdint>
#include <string>

constexpr char PathDelim = '/';

// Absolute form of a path, made lexically: relative paths are taken against
// the current folder, "." and ".." are resolved and repeated delimiters
// collapse. Symbolic links are not resolved. A trailing delimiter is kept.
std::string ExpandFileName(const std::string& path);

std::string ExtractFileName(const std::string& path); // after the last delimiter
std::string ExtractFilePath(const std::string& path); // up to and including it
// From the last dot of the file name, dot included; empty when it has none.
std::string ExtractFileExt(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// Something that is not a folder exists at the path (links are followed).
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// A regular file exists at the path (links are followed). Only a stat: a FIFO
// or a device is never opened, since opening one can block.
bool RegularFileExists(const std::string& path);
// The first limit bytes of a file (all of it by default); empty when it
// cannot be read.
std::string ReadFileUpTo(const std::string& path, size_t limit = SIZE_MAX);

// Creates the folder and every missing parent; new folders get mode 0700.
bool ForceDirectories(const std::string& path);
// What stands at a path that is meant to be one of our own folders.
enum class TFolderState {
    Own,       // a real folder owned by the current user
    Missing,   // nothing
    Link,      // a symbolic link, whatever it points at
    NotFolder, // a file or anything else that is no folder
    Foreign,   // a real folder of another user
    Exposed,   // our own folder whose mode could not be made 0700
};
TFolderState InspectFolder(const std::string& path);
// A real folder (not a symbolic link) owned by the current user.
bool IsPrivateFolder(const std::string& path);
// Gives our own real folder at path the mode 0700, so that nobody else may
// enter it whatever mode it was left with. Returns the folder's state: Own
// once the mode is set, Exposed when it cannot be. Links are never followed.
TFolderState MakeFolderPrivate(const std::string& path);
// Deletes a file or a folder with everything in it, never following a
// symbolic link; true when nothing is left at the path.
bool DeleteTree(const std::string& path);
// Deletes everything inside a folder, never following a symbolic link; true
// when the folder is left empty.
bool EmptyFolder(const std::string& path);

// The running executable's full path, as it was when first asked.
std::string ProgramPath();
// $XDG_RUNTIME_DIR when it is a folder, else $TMPDIR when set, else /tmp;
// absolute and lexically normal (as ExpandFileName makes it), without a
// trailing delimiter, so that every path built on it has one spelling.
std::string SystemTempFolder();
