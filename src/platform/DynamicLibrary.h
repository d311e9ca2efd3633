// Loading shared libraries by a DLL file name, matched without regard to
// letter case, from the program's folder and then <program folder>/../lib/volnix.
#pragma once

#include <string>
#include <vector>

using TModuleHandle = void*;

// nullptr when the file cannot be found or opened. A name with a delimiter is
// opened from its own folder only.
TModuleHandle LoadLibrary(const std::string& fileName);
void* GetProcAddress(TModuleHandle module, const std::string& name);
void FreeLibrary(TModuleHandle module);
// The full path of the file the module was opened from.
std::string GetModuleFileName(TModuleHandle module);

// The folders searched, in order. Setting an empty list restores the default.
std::vector<std::string> LibrarySearchFolders();
void SetLibrarySearchFolders(std::vector<std::string> folders);
