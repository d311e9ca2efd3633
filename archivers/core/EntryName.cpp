#include "EntryName.h"

#include "platform/CodePage.h"

static bool IsCp932LeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

std::string RestoreCp932TrailBackslashes(const std::string& name) {
    std::string result = name;
    for (size_t i = 0; i < result.size(); ++i) {
        if (!IsCp932LeadByte(static_cast<unsigned char>(result[i])))
            continue;
        if (i + 1 < result.size() && result[i + 1] == '/')
            result[i + 1] = '\\';
        ++i; // the trail byte
    }
    return result;
}

static bool IsAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

static std::string NameInCodePage(std::string_view stored, bool nameIsUtf8) {
    std::string name(stored);
    if (IsAscii(name))
        return name;
    const char* target = CodePageName(SystemCodePage());
    if (nameIsUtf8 || IsValidUtf8(name)) {
        if (SystemCodePage() == TCodePage::Utf8)
            return IsValidUtf8(name) ? name : std::string();
        return ConvertCharset(name, "UTF-8", target).value_or(std::string());
    }
    return ConvertCharset(RestoreCp932TrailBackslashes(name), "CP932", target)
        .value_or(std::string());
}

std::string EntryNameInCodePage(const TReaderEntry& entry) {
    return EntryNameInCodePage(entry.name, entry.nameIsUtf8);
}

std::string EntryNameInCodePage(std::string_view name, bool nameIsUtf8) {
    return NormalEntryName(NameInCodePage(name, nameIsUtf8));
}

std::string EntryNameInCodePage(const TEntryList& entries, size_t index) {
    return EntryNameInCodePage(entries.Name(index), entries.NameIsUtf8(index));
}

// No empty or "." component between separators taken byte by byte. A CP932
// trail byte 0x5C only splits finer, so a name that passes is normal.
static bool IsNormalAlready(const std::string& name) {
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\')
            continue;
        const size_t length = i - start;
        if (length == 0 || (length == 1 && name[start] == '.'))
            return false;
        start = i + 1;
    }
    return true;
}

std::string NormalEntryName(const std::string& name) {
    // Nearly every name is: the walk below costs a copy per component.
    if (IsNormalAlready(name))
        return name;
    // Stepping a character at a time, a '\\' met is never the trail byte of
    // a double-byte character.
    auto separator = [&](size_t at) { return name[at] == '/' || name[at] == '\\'; };
    std::string normal;
    size_t i = 0;
    if (!name.empty() && separator(0))
        normal += name[i++];
    while (i < name.size()) {
        size_t end = i;
        while (end < name.size() && !separator(end))
            end += CharLength(name, end);
        const std::string part = name.substr(i, end - i);
        if (!part.empty() && part != ".") {
            normal += part;
            if (end < name.size())
                normal += name[end];
        }
        i = end + 1;
    }
    return normal;
}
