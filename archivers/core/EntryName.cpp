#include "EntryName.h"

#include "platform/CodePage.h"

bool IsValidUtf8(const std::string& text)
{
    return Utf8ToUtf16(text).has_value();
}

static bool IsCp932LeadByte(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

std::string RestoreCp932TrailBackslashes(const std::string& name)
{
    std::string result = name;
    for (size_t i = 0; i < result.size(); ++i) {
        if (!IsCp932LeadByte(static_cast<unsigned char>(result[i])))
            continue;
        if (i + 1 < result.size() && result[i + 1] == '/')
            result[i + 1] = '\\';
        ++i;  // the trail byte
    }
    return result;
}

static bool IsAscii(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

std::string EntryNameInCodePage(const TReaderEntry& entry)
{
    if (IsAscii(entry.name))
        return entry.name;
    const char* target = CodePageName(SystemCodePage());
    if (entry.nameIsUtf8 || IsValidUtf8(entry.name))
        return ConvertCharset(entry.name, "UTF-8", target).value_or(std::string());
    return ConvertCharset(RestoreCp932TrailBackslashes(entry.name), "CP932", target).value_or(std::string());
}
