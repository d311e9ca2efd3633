/*
 * Turns a listing entry into the fixed record the program reads: sizes clipped to 32 bits, a
 * per-mille ratio, a local DOS timestamp, and texts cut to their fields and ended with a NUL.
 */
#include "EntryRecord.h"

#include <algorithm>
#include <cstring>

std::string AttributeText(const TReaderEntry& entry, TAttributeStyle style) {
    const bool folder = entry.kind == TEntryKind::Folder;
    const char hidden = (entry.attributes & kDosHidden) ? 'H' : '-';
    const char system = (entry.attributes & kDosSystem) ? 'S' : '-';
    const char readOnly = (entry.attributes & kDosReadOnly) ? 'R' : '-';
    if (style == TAttributeStyle::Rar)
        return std::string{folder ? 'd' : '-', folder ? '-' : 'A', hidden, system, readOnly};
    // Every file carries 'A': the program lists a ZIP entry only when its text
    // starts with it (or is exactly "---R-"), so no file may lack it.
    return std::string{folder ? '-' : 'A', hidden, system, readOnly, folder ? 'D' : '-'};
}

void UnixToDosDateTime(time_t time, uint16_t& date, uint16_t& dosTime) {
    date = 0;
    dosTime = 0;
    struct tm local {};
    if (time <= 0 || !localtime_r(&time, &local))
        return;
    int year = local.tm_year + 1900;
    // DOS stores the year in 7 bits counted from 1980, so only 1980 to 2107 fit.
    if (year < 1980 || year > 2107)
        return;
    // For example, 2024-03-15 packs as (44<<9)|(3<<5)|15 = 22639; seconds are halved because the
    // field counts 2-second steps.
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    dosTime =
        static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

static uint32_t Clip32(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

static void CopyText(char* field, size_t fieldSize, const std::string& text) {
    // Keeps room for the terminating NUL, so a longer text is cut at fieldSize-1 bytes; fieldSize
    // must be at least 1.
    size_t length = std::min(text.size(), fieldSize - 1);
    memcpy(field, text.data(), length);
    field[length] = '\0';
}

void FillRecord(const TReaderEntry& entry, const std::string& nameInCodePage, TAttributeStyle style,
                TIndivisualInfo& record) {
    memset(&record, 0, sizeof record);
    record.dwOriginalSize = Clip32(entry.size);
    record.dwCompressedSize = Clip32(entry.compressedSize);
    record.dwCRC = entry.crc;
    // Gives compressed size per thousand of original, so 300 compressed bytes of 1000 gives 300;
    // an empty entry keeps ratio 0 instead of dividing by zero.
    if (entry.size > 0)
        record.wRatio = static_cast<uint16_t>(
            std::min<uint64_t>(entry.compressedSize * 1000 / entry.size, 0xFFFF));
    UnixToDosDateTime(entry.mtime, record.wDate, record.wTime);
    CopyText(record.szFileName, sizeof record.szFileName, nameInCodePage);
    CopyText(record.szAttribute, sizeof record.szAttribute, AttributeText(entry, style));
    CopyText(record.szMode, sizeof record.szMode, entry.method);
}
