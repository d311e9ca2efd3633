// How the program names things on disk and on the wire: the working folder,
// archive names, local paths, both URL forms, and the small shell services
// that the site archives and the controller share.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "archive/ARCHIVES.h"
#include "archive/ArcHelp.h"

// A failure of a shell operation (starting the browser), with its message.
class EFileSysError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system temporary folder (absolute and lexically normal), a delimiter
// and the program name; computed once and kept while the environment's
// temporary folders stay as they were.
std::string GetWorkFolder();
// Makes the working folder ready to serve: creates it with every missing
// parent, requires our own real folder and gives it the mode 0700. When
// exclusive (the caller holds the instance lock, so no other run uses it) it
// also deletes whatever an earlier run left inside. Returns what makes an
// existing folder unusable (a text naming the folder and the reason), or an
// empty text: a folder that could not be created is left to the server's
// start to report as missing.
std::string PrepareWorkFolder(bool exclusive);
// Deletes the working folder with everything in it, silently. A working folder
// that is not our own real folder is left alone.
void RemoveWorkFolder();

std::string IncludeTrailingDelimiter(const std::string& text, char delimiter);
// The last component of an existing folder, otherwise the file name without
// its last extension.
std::string ExtractArchiveName(const std::string& path);
// The folder with a trailing delimiter and the archive path below it.
std::string JoinLocalPath(const std::string& folder, const std::string& archivePath);

// "http://localhost/" for port 80, "http://localhost:%d/" otherwise.
std::string BaseUrl(int port);
// Escapes each '/'-separated piece; one trailing '/' is dropped.
std::string EncodeUrlPath(const std::string& path);
// An archive's full path as one URL segment: the delimiter gives "$e", ':'
// gives "$c" and '$' gives "$$". DecodeFullPath reverses it.
std::string EncodeFullPath(const std::string& path);
std::string DecodeFullPath(const std::string& segment);
// The host name part of the origin an archive's pages are served from
// (<label>.localhost), so that one archive's pages cannot read another's: the
// archive name in lower case when it is a plain host label (letters, digits,
// single hyphens inside), else "x--" and the hexadecimal of its lower-cased
// bytes in labels of at most 63 characters. Names of one letter case share
// it, as they share a folder; no two other names do. Empty when the host
// name would exceed its 253 characters.
std::string SiteHostLabel(const std::string& archiveName);

// Starts the browser at the URL: the program at browserPath with the URL as
// its argument, or the desktop's handler when browserPath is empty.
void OpenUrl(const std::string& browserPath, const std::string& url);
// Starts file with parameters as its one argument, detached; with no
// parameters, hands file to the desktop's handler (xdg-open) and waits up to
// two seconds for its answer: a handler that exits non-zero in that time
// could not open it ("no associated application"). Raises EFileSysError.
void ShellOpen(const std::string& file, const std::string& parameters);
// Deletes a file or folder tree without following links; true when nothing
// is left at the path.
bool ShellDelete(const std::string& path);
// The path names an HTML page by its extension (.htm, .html, ...).
bool IsHtmlPage(const std::string& path);

// The catalogue's library type that serves an archive type. The tar library
// serves the compressed tar types too.
TAHDllType ArchiverDllType(TArchiverType type);
// Whether the library for the archive type is installed and complete.
bool DllAvailable(TArchiverType type);
// The extensions (".zip", ...) of every format that opens here, its library
// usable, in the order of the format list; what the Open dialog and the
// desktop entry offer.
std::vector<std::string> OpenableExtensions();
// Whether an entry with this attribute text (the record's 8-byte field, not
// necessarily NUL-terminated) is a folder entry that a listing leaves out.
bool IsFolderEntry(const char (&attribute)[8], TArchiverType type);
