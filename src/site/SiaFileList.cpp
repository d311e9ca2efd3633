/*
 * Builds a case-insensitive tree of folder child lists from delimited entry paths, keyed by each
 * folder's full path; AddPath registers every folder a path passes through, so GetChildren can
 * list each level.
 */
#include "site/SiaFileList.h"

namespace {

// The delimiter counts only when the last byte is a character of its own, not the trail byte of a
// multibyte one.
bool EndsWithDelimiter(const std::string& path, char delimiter) {
    return !path.empty() && ByteTypeAt(path, path.size() - 1) == TByteType::Single &&
           path.back() == delimiter;
}

// Every piece between two delimiters, empty ones included; an empty last
// piece is dropped. Multibyte-aware, so a trail byte never splits.
std::vector<std::string> SplitPath(const std::string& path, char delimiter) {
    // With '/' as delimiter, "a//b" gives "a", "", "b" and "/a" gives "", "a".
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = AnsiFindChar(path, delimiter, start);
        if (end == std::string::npos)
            end = path.size();
        pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

} // namespace

TSiaChildList& TSiaFileList::ChildListOf(const std::string& folder) {
    // The deque's emplace_back leaves earlier lists in place, so the pointers FIndex holds stay
    // valid.
    int index = FIndex.IndexOf(folder);
    if (index < 0)
        index = FIndex.Add(folder, &FChildLists.emplace_back());
    return *FIndex.Objects(index);
}

void TSiaFileList::AddPath(const std::string& path, TSiaIndivisualInfo* object) {
    std::string copy = path;
    const bool namesFolder = EndsWithDelimiter(copy, Delimiter);
    if (namesFolder)
        copy.pop_back();
    const std::vector<std::string> pieces = SplitPath(copy, Delimiter);

    std::string folder;
    for (size_t i = 0; i < pieces.size(); ++i) {
        TSiaChildList& children = ChildListOf(folder);
        int item = children.IndexOf(pieces[i]);
        if (item < 0)
            item = children.Add(pieces[i]);
        if (!folder.empty())
            folder += Delimiter;
        folder += pieces[i];
        // Only the last piece gets the object, and adding the same path again replaces it;
        // intermediate folders keep what their own entries set.
        if (i + 1 == pieces.size()) {
            children.SetObject(item, object);
            // An empty child list makes GetChildren return it rather than nullptr.
            if (namesFolder)
                ChildListOf(folder);
        }
    }
}

const TSiaChildList* TSiaFileList::GetChildren(const std::string& folderPath) const {
    std::string folder = folderPath;
    if (EndsWithDelimiter(folder, Delimiter))
        folder.pop_back();
    const int index = FIndex.IndexOf(folder);
    return index < 0 ? nullptr : FIndex.Objects(index);
}
