// MS-DOS packed date and time (local time, 2-second steps) as UTC seconds.
#pragma once

#include <cstdint>
#include <ctime>

// One per listing: the files of an archive mostly share a few hours, and
// mktime consults the time zone on every call, so each date and hour is
// converted once (zones change their offset on the hour).
class TDosTimeConverter {
public:
    // Both zero, or a date without a month or day, gives 0.
    time_t ToUnix(uint16_t date, uint16_t time);

private:
    uint32_t cachedKey_ = 0xFFFFFFFF;
    time_t cachedHour_ = 0;
};
