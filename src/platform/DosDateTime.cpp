/*
 * Converts DOS date and time fields to Unix seconds, calling mktime only when the date or the hour
 * differs from the previous call.
 */
#include "DosDateTime.h"

time_t TDosTimeConverter::ToUnix(uint16_t date, uint16_t time) {
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    if (month == 0 || day == 0)
        return 0;
    int hour = time >> 11;
    // Packs the 16-bit date and the 5-bit hour. Minutes and seconds are added afterwards to the
    // cached start of the hour.
    uint32_t key = static_cast<uint32_t>(date) << 5 | static_cast<uint32_t>(hour);
    if (key != cachedKey_) {
        struct tm tm {};
        tm.tm_year = 80 + (date >> 9);
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_isdst = -1;
        time_t result = mktime(&tm);
        if (result == static_cast<time_t>(-1))
            return 0;
        cachedKey_ = key;
        cachedHour_ = result;
    }
    return cachedHour_ + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}
