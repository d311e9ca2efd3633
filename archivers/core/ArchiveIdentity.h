// Which file an archive path names right now: a request for the same path
// after the file was replaced on disk must not reuse what was decoded from
// the old one. Path, device, inode, size and modification time together,
// and the format it is read as: the libraries share one process-wide store
// of what was decoded, and one file may be tried as several formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TArchiveIdentity {
    std::string path;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;
    int format = 0; // set by the reader

    bool operator==(const TArchiveIdentity& other) const;
    bool operator!=(const TArchiveIdentity& other) const { return !(*this == other); }
};

struct TArchiveIdentityHash {
    size_t operator()(const TArchiveIdentity& identity) const;
};

// The identity of the file at path; false, with a reason, when it cannot be
// looked at or is not a regular file.
bool IdentifyArchive(const std::string& path, TArchiveIdentity& identity, std::string& error);

// Opens the file for reading and checks it is still the identified one, so
// that what is read belongs to that identity. -1, with a reason, otherwise.
int OpenIdentifiedArchive(const TArchiveIdentity& identity, std::string& error);
