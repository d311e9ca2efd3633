// Whole files, byte for byte.
#pragma once

#include "platform/Paths.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

// The file's bytes; ifMissing when it cannot be opened, for tests that must
// tell a missing file from an empty one.
inline std::string ReadFile(const std::string& path, const std::string& ifMissing = "") {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ifMissing;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders; the mode, when given, replaces the one the
// umask left.
inline void WriteFile(const std::string& path, const std::string& bytes,
                      std::optional<mode_t> mode = std::nullopt) {
    if (const std::string parent = ExtractFilePath(path); !parent.empty())
        ForceDirectories(parent);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    if (!out || (mode && chmod(path.c_str(), *mode) != 0))
        throw std::runtime_error("cannot write " + path);
}
