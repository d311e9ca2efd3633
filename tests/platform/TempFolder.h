// A fresh folder below the system temporary folder, deleted with everything
// in it when the test ends.
#pragma once

#include "platform/Paths.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = "/tmp/volnix-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = pattern;
    }
    ~TTempFolder() { DeleteTree(FPath); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};
