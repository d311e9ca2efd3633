/*
 * Unpacks the DOS date and time bit fields into a struct tm and converts the result as local time
 * with mktime.
 */
#include "DosDateTime.h"

time_t DosDateTimeToUnix(uint16_t date, uint16_t time) {
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    if (month == 0 || day == 0)
        return 0;
    struct tm tm {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // -1 lets mktime decide daylight saving itself.
    tm.tm_isdst = -1;
    time_t result = mktime(&tm);
    return result == static_cast<time_t>(-1) ? 0 : result;
}
