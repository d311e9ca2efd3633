// Shared set-up of the archive tests: which test-double libraries are
// visible, and a clean slate of the process-wide bindings.
#pragma once

#include "ArchiverDouble.h"
#include "archive/ARCHIVES.h"
#include "archive/ARJ32.h"
#include "archive/ArchiveFormats.h"
#include "archive/BGA32.h"
#include "archive/CAB32.h"
#include "archive/LHA32.h"
#include "archive/RAR32.h"
#include "archive/SZIP32.h"
#include "archive/TAR32.h"
#include "archive/YZ132.h"
#include "archive/ZIP32.h"
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

inline std::string DoubleDir(const std::string& variant) {
    return std::string(VOLNIX_DOUBLE_DIR) + "/" + variant;
}

inline std::string DoublePath(const std::string& variant, const std::string& file) {
    return DoubleDir(variant) + "/" + file;
}

inline void FreeAllBindings() {
    for (const TArchiveFormat& format : ArchiveFormats())
        if (format.FreeBinding)
            format.FreeBinding();
}

// Only the libraries of the given variant folders can be loaded; every
// binding starts afresh.
inline void UseDoubles(std::initializer_list<std::string> variants) {
    FreeAllBindings();
    std::vector<std::string> folders;
    for (const std::string& variant : variants)
        folders.push_back(DoubleDir(variant));
    if (folders.empty())
        folders.push_back(DoubleDir("none")); // a folder that does not exist
    SetLibrarySearchFolders(folders);
}

class ArchiveTest : public ::testing::Test {
protected:
    void TearDown() override {
        FreeAllBindings();
        SetLibrarySearchFolders({});
    }
};

inline TIndivisualInfo Entry(const std::string& name, uint32_t size = 0, uint16_t date = 0,
                             uint16_t time = 0) {
    TIndivisualInfo info{};
    std::strncpy(info.szFileName, name.c_str(), FNAME_MAX32);
    info.dwOriginalSize = size;
    info.dwCompressedSize = size / 2;
    info.wDate = date;
    info.wTime = time;
    return info;
}
