// Classic detection of the Japanese encodings of a byte string.
#pragma once

#include <string>

// 0 ASCII, 1 binary (or empty), 2 JIS (ESC $ B), 3 old JIS (ESC $ @),
// 4 EUC-JP, 5 Shift-JIS, 6 EUC-JP or Shift-JIS undecided.
int DetectJapaneseCode(const std::string& bytes);
