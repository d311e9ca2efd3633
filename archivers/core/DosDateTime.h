// MS-DOS packed date and time (local time, 2-second steps) as UTC seconds.
#pragma once

#include <cstdint>
#include <ctime>

// Both zero, or a date without a month or day, gives 0.
time_t DosDateTimeToUnix(uint16_t date, uint16_t time);
