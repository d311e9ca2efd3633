/*
 * Reads the #SYSTEM records of a help file and picks the charset its language writes in.
 * ParseHelpSystem walks code, length and data records after a four-byte version and keeps the
 * texts raw. CharsetOfLanguage returns the first matching table row, so full Chinese and Serbian
 * ids come before their general rows. HelpNameAsUtf8 uses that charset to turn raw names into
 * UTF-8.
 */
#include "HelpSystem.h"

#include "EntryName.h"
#include "LittleEndian.h"
#include "platform/CodePage.h"

#include <cstring>

namespace {

constexpr uint16_t kContentsFileRecord = 0;
constexpr uint16_t kDefaultTopicRecord = 2;
constexpr uint16_t kTitleRecord = 3;
constexpr uint16_t kLanguageRecord = 4;

// A record's text ends at its first NUL, or at its end.
std::string RecordText(const uint8_t* data, size_t size) {
    // memchr is bounded by the record, so a text without a NUL is not read past its length.
    const void* nul = memchr(data, 0, size);
    return std::string(reinterpret_cast<const char*>(data),
                       nul ? static_cast<const uint8_t*>(nul) - data : size);
}

struct TLanguageCharset {
    uint16_t primary; // LCID & 0x3FF
    uint16_t lcid;    // 0: every language of that primary id
    THelpCharset charset;
};

// Chinese needs the whole id: simplified and traditional share a primary one.
constexpr TLanguageCharset kCharsets[] = {
    {0x11, 0, {"CP932", "Shift_JIS"}},
    {0x04, 0x0404, {"CP950", "Big5"}},
    {0x04, 0x0C04, {"CP950", "Big5"}},
    {0x04, 0x1404, {"CP950", "Big5"}},
    {0x04, 0, {"CP936", "GBK"}},
    {0x12, 0, {"CP949", "EUC-KR"}},
    {0x1E, 0, {"CP874", "windows-874"}},
    {0x05, 0, {"CP1250", "windows-1250"}},      // Czech
    {0x0E, 0, {"CP1250", "windows-1250"}},      // Hungarian
    {0x15, 0, {"CP1250", "windows-1250"}},      // Polish
    {0x18, 0, {"CP1250", "windows-1250"}},      // Romanian
    {0x1A, 0x0C1A, {"CP1251", "windows-1251"}}, // Serbian, Cyrillic
    {0x1A, 0, {"CP1250", "windows-1250"}},      // Croatian, Serbian Latin
    {0x1B, 0, {"CP1250", "windows-1250"}},      // Slovak
    {0x1C, 0, {"CP1250", "windows-1250"}},      // Albanian
    {0x24, 0, {"CP1250", "windows-1250"}},      // Slovenian
    {0x02, 0, {"CP1251", "windows-1251"}},      // Bulgarian
    {0x19, 0, {"CP1251", "windows-1251"}},      // Russian
    {0x22, 0, {"CP1251", "windows-1251"}},      // Ukrainian
    {0x23, 0, {"CP1251", "windows-1251"}},      // Belarusian
    {0x2F, 0, {"CP1251", "windows-1251"}},      // Macedonian
    {0x08, 0, {"CP1253", "windows-1253"}},      // Greek
    {0x1F, 0, {"CP1254", "windows-1254"}},      // Turkish
    {0x0D, 0, {"CP1255", "windows-1255"}},      // Hebrew
    {0x01, 0, {"CP1256", "windows-1256"}},      // Arabic
    {0x20, 0, {"CP1256", "windows-1256"}},      // Urdu
    {0x29, 0, {"CP1256", "windows-1256"}},      // Farsi
    {0x25, 0, {"CP1257", "windows-1257"}},      // Estonian
    {0x26, 0, {"CP1257", "windows-1257"}},      // Latvian
    {0x27, 0, {"CP1257", "windows-1257"}},      // Lithuanian
    {0x2A, 0, {"CP1258", "windows-1258"}},      // Vietnamese
};

} // namespace

THelpSystem ParseHelpSystem(const uint8_t* data, size_t size) {
    THelpSystem system;
    size_t at = 4; // the version
    // Each record needs a four-byte header; fewer bytes left end the walk.
    while (at + 4 <= size) {
        const uint16_t code = Le16(data + at);
        const size_t length = Le16(data + at + 2);
        at += 4;
        // at never exceeds size here, so size - at cannot wrap; a length reaching past the end
        // stops the parse and keeps the earlier records.
        if (length > size - at)
            break;
        const uint8_t* record = data + at;
        if (code == kContentsFileRecord)
            system.contentsFile = RecordText(record, length);
        else if (code == kDefaultTopicRecord)
            system.defaultTopic = RecordText(record, length);
        else if (code == kTitleRecord)
            system.title = RecordText(record, length);
        else if (code == kLanguageRecord && length >= 4)
            system.languageId = Le32(record);
        // Unknown codes and short language records are stepped over by their length.
        at += length;
    }
    return system;
}

THelpCharset CharsetOfLanguage(uint32_t languageId) {
    // For example, 0x0804 has primary 0x04 but matches no row with a full id, so it falls to the
    // row with lcid 0; 0x0404 matches its own row first.
    const uint16_t primary = languageId & 0x3FF;
    for (const TLanguageCharset& entry : kCharsets)
        if (entry.primary == primary && (entry.lcid == 0 || entry.lcid == (languageId & 0xFFFF)))
            return entry.charset;
    // Reached when no row matched, including for a languageId of 0.
    return {"CP1252", "windows-1252"};
}

std::string HelpNameAsUtf8(const std::string& raw, const THelpCharset& charset) {
    // Valid UTF-8 is returned unchanged even if the file's code page could also read it; a failed
    // conversion gives an empty string.
    if (IsValidUtf8(raw))
        return raw;
    return ConvertCharset(raw, charset.iconvName, "UTF-8").value_or(std::string());
}
