// A fresh folder below the system's temporary folder, removed afterwards.
#pragma once

#include "platform/Paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class TTestFolder {
public:
    TTestFolder()
    {
        std::string pattern = SystemTempFolder() + "/volnix-archivers-XXXXXX";
        // mkdtemp fills in the XXXXXX of pattern in place; on failure path_ stays empty.
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TTestFolder() { DeleteTree(path_); }
    // Copying is deleted so that only one object deletes the folder.
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Returns "<missing>" when the file could not be read, so comparisons fail with a readable
    // value.
    return in ? text.str() : std::string("<missing>");
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary) << text;
}
