// Filling the entry record that FindFirst/FindNext hand to the program.
#pragma once

#include "FormatReader.h"
#include "volnix-abi/ArchiverApi.h"

#include <string>

// How a library writes the attribute text, so that the program's folder test
// for its archive type tells folders from files.
enum class TAttributeStyle {
    Dos, // files "A" then H, S, R and '-'; folders '-' then H, S, R and "D"
    Rar, // files '-' then "A", H, S, R; folders 'd' then '-', H, S, R
};

// DOS attribute bits as the formats store them.
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosHidden = 0x02;
constexpr uint32_t kDosSystem = 0x04;
constexpr uint32_t kDosFolder = 0x10;

std::string AttributeText(const TReaderEntry& entry, TAttributeStyle style);

// Local DOS date and time of UTC seconds; both 0 for times DOS cannot hold.
void UnixToDosDateTime(time_t time, uint16_t& date, uint16_t& dosTime);

// Fills the library's part of the record (offsets 0 to 557) and leaves the
// rest zero. nameInCodePage must fit the name field (at most 512 bytes).
void FillRecord(const TReaderEntry& entry, const std::string& nameInCodePage, TAttributeStyle style,
                TIndivisualInfo& record);
