// Validators of a served file (a strong entity tag and a modification time)
// and the conditional request headers that are answered from them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

// What the listing of an archive knows of one entry; enough to tell, without
// unpacking it, whether a browser's copy is still the entry's content.
struct TEntryFacts {
    uint64_t ArchiveSize = 0;
    int64_t ArchiveModifiedNs = 0; // the archive file's time, ns since the epoch
    std::string EntryPath;         // the entry's path inside the archive
    int64_t EntryModified = 0;     // the entry's own time, seconds since the epoch
    uint64_t EntrySize = 0;
};

struct TValidator {
    std::string ETag;        // quoted, strong
    time_t LastModified = 0; // seconds since the epoch
};

// From the file's own path, size and time.
TValidator FileValidator(const std::string& path, const struct stat& st);
// From the archive's size and time and the entry's path, time and size; the
// modification time is the later of the entry's and the archive file's, so a
// replaced archive never looks older than a browser's copy.
TValidator EntryValidator(const TEntryFacts& facts);

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(time_t time);
// The three date forms of HTTP; false for anything else.
bool ParseHttpDate(const std::string& text, time_t& time);

// The request's conditional headers (absent ones are empty texts).
struct TConditions {
    std::string IfNoneMatch;
    std::string IfModifiedSince;
    std::string IfRange;
};

// The browser's copy is current: If-None-Match names the tag (weak
// comparison, or "*"); only without If-None-Match, If-Modified-Since is not
// older than the file.
bool IsNotModified(const TConditions& conditions, const TValidator& validator);
// A Range header is to be honoured: no If-Range, or one that names exactly
// this strong tag or this modification time.
bool IfRangeHolds(const TConditions& conditions, const TValidator& validator);
