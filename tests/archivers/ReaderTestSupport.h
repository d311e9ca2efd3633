// Shared by the ARJ and GZA/BZA reader tests: fixture files, whole-entry
// extraction and in-place patching of archive bytes.
#pragma once

#include "ByteSource.h"
#include "FormatReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using TBytes = std::vector<uint8_t>;

// VOLNIX_FIXTURE_DIR must be defined as a string literal when the tests are built; relative is
// appended after a slash.
inline std::string FixturePath(const std::string& relative) {
    return std::string(VOLNIX_FIXTURE_DIR) + "/" + relative;
}

// Throws instead of returning an empty vector, so a missing fixture fails loudly and is never
// taken for an empty archive.
inline TBytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return TBytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string AsString(const TBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ok is false when Extract failed; data then holds whatever arrived before the failure.
struct TExtraction {
    bool ok = false;
    std::string data;
    std::string error;
};

// The sink appends each chunk and returns true, so extraction never stops early on the caller's
// side; the whole entry ends up in one string.
inline TExtraction ExtractAll(TFormatReader& reader, size_t index) {
    TExtraction result;
    result.ok = reader.Extract(
        index,
        [&](const void* data, size_t size) {
            result.data.append(static_cast<const char*>(data), size);
            return true;
        },
        result.error);
    return result;
}

// Returns the first entry whose raw name matches exactly, with no code page conversion; throws
// when none does.
inline size_t IndexOf(const TFormatReader& reader, const std::string& name) {
    const auto& entries = reader.Entries();
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const TReaderEntry& e) { return e.name == name; });
    if (it == entries.end())
        throw std::runtime_error("no entry " + name);
    return static_cast<size_t>(it - entries.begin());
}

// Position of the first occurrence of text in bytes.
inline size_t Find(const TBytes& bytes, const std::string& text, size_t from = 0) {
    // The comparator casts each char to uint8_t, so bytes above 0x7F in text compare equal to the
    // same archive bytes; from must not exceed bytes.size().
    auto it =
        std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), text.begin(),
                    text.end(), [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    if (it == bytes.end())
        throw std::runtime_error("fixture lacks " + text);
    return static_cast<size_t>(it - bytes.begin());
}

// Writes value least significant byte first, so 0x12345678 becomes 78 56 34 12; the caller must
// ensure at + 4 <= bytes.size().
inline void PutLe32(TBytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reverses PutLe32: bytes 78 56 34 12 give 0x12345678.
inline uint32_t GetLe32(const TBytes& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Sets TZ for a scope: DOS times are local times.
class TTimeZone {
public:
    // Saves any existing TZ before overwriting it; tzset makes the C library's local-time
    // functions see the new zone.
    explicit TTimeZone(const char* zone) {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the saved TZ, or unsets it when none existed, then calls tzset again so later tests
    // see the original zone.
    ~TTimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};
