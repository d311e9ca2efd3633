// The errors of the archive layer: EArchiver and its kinds carry the text a
// person reads; EAssertionFailed is a broken precondition of a command
// builder, raised before the library is called.
#pragma once

#include <stdexcept>
#include <string>

class EArchiver : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class ENoArchiverDLL : public EArchiver {
public:
    using EArchiver::EArchiver;
};
class EEntryNotFound : public EArchiver {
public:
    using EArchiver::EArchiver;
};
class ESfxNoRequiredFile : public EArchiver {
public:
    ESfxNoRequiredFile(const std::string& sourceFormat, const std::string& sfxKind,
                       const std::string& requiredFile);
    const std::string SourceFormat, SfxKind, RequiredFile;
};
// A broken precondition of a command builder; the library is not called.
class EAssertionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
