// The folder index of an archive's entry paths: for any folder path, the
// names of its direct children and the entry registered for each of them.
// The main window fills its tree from it one folder level at a time.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Paths.h"

class TSiaIndivisualInfo;

// A string list with objects, in the order of addition, whose lookups ignore
// letter case through a hash of the upper-cased strings. Objects are not owned.
template <class TObject> class THashedStringList {
public:
    int Count() const { return int(FItems.size()); }
    const std::string& Strings(int index) const { return FItems.at(size_t(index)).Name; }
    TObject* Objects(int index) const { return FItems.at(size_t(index)).Object; }
    void SetObject(int index, TObject* object) { FItems.at(size_t(index)).Object = object; }

    // -1 when absent.
    int IndexOf(const std::string& name) const {
        auto found = FIndex.find(AnsiUpperCase(name));
        return found == FIndex.end() ? -1 : found->second;
    }

    // Appends without checking for an existing item of that name; a later
    // IndexOf keeps finding the first one.
    int Add(const std::string& name, TObject* object = nullptr) {
        FItems.push_back({name, object});
        const int index = Count() - 1;
        FIndex.emplace(AnsiUpperCase(name), index);
        return index;
    }

private:
    struct TItem {
        std::string Name;
        TObject* Object;
    };
    std::vector<TItem> FItems;
    std::unordered_map<std::string, int> FIndex;
};

using TSiaChildList = THashedStringList<TSiaIndivisualInfo>;

class TSiaFileList {
public:
    TSiaFileList() = default;
    TSiaFileList(const TSiaFileList&) = delete;
    TSiaFileList& operator=(const TSiaFileList&) = delete;

    char Delimiter = PathDelim;

    // Registers one entry path. A path that ends with the delimiter names a
    // folder entry: its folder gets a (possibly empty) child list of its own.
    void AddPath(const std::string& path, TSiaIndivisualInfo* object);
    // The children of a folder ("" for the top level), or nullptr when the
    // folder is unknown. One trailing delimiter is ignored.
    const TSiaChildList* GetChildren(const std::string& folderPath) const;

private:
    TSiaChildList& ChildListOf(const std::string& folder);

    THashedStringList<TSiaChildList> FIndex;
    std::deque<TSiaChildList> FChildLists; // owned; deque keeps them in place
};
