// The program's only log: a record for every file transfer that a client
// broke off.
#pragma once

#include <ctime>
#include <string>

// Addressed by its bare name, so it lands in the current folder.
constexpr const char* ErrorLogFileName = "Volnix_Err.log";
// A log that would grow beyond this many bytes keeps only its newest records,
// within half of it.
constexpr size_t ErrorLogMaxBytes = 1 << 20;

// Appends the record "time=", "url=", "path=", "msg=" (CR LF line ends),
// preceded by a separator line of 27 hyphens when the file already existed.
// The log is appended to without being read back, and never through a
// symbolic link. Records written by concurrent threads never mix. Control
// characters in the fields are written as %XX so a record always stays four
// lines. Throws std::runtime_error when the file cannot be written.
void WriteErrorLog(const std::string& url, const std::string& path, const std::string& msg,
                   size_t maxBytes = ErrorLogMaxBytes);

// The locale's short date, a space and its long time; only the date at
// exactly midnight.
std::string ErrorLogTime(const std::tm& local, int milliseconds);
