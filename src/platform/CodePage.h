// The system code page: every text of the program is a byte string in it.
// Chosen once from the locale (UTF-8 normally); tests may set CP932 or EUC-JP.
#pragma once

#include <optional>
#include <string>

enum class TCodePage { Utf8, Cp932, EucJp };

TCodePage SystemCodePage();
void SetSystemCodePage(TCodePage codePage);
// setlocale(LC_ALL, "") and then the locale's character set.
void InitSystemCodePageFromLocale();
// The code page of the locale in force, without changing it (for loaded
// libraries that keep their own copy of the code page).
TCodePage CodePageOfCurrentLocale();
// The iconv name of a code page ("UTF-8", "CP932", "EUC-JP").
const char* CodePageName(TCodePage codePage);

enum class TByteType { Single, Lead, Trail };

// Byte length of the character that starts at index (at least 1, never past
// the end of the text).
size_t CharLength(const std::string& text, size_t index);
// Whether the byte at index starts a character, continues one, or is alone.
TByteType ByteTypeAt(const std::string& text, size_t index);

// Position of the first single-byte character c at or after from, never a
// trail byte of a multibyte character; npos when there is none.
size_t AnsiFindChar(const std::string& text, char c, size_t from = 0);
// Every single-byte character from replaced by to; trail bytes stay.
std::string AnsiReplaceChar(const std::string& text, char from, char to);
// Case-insensitive suffix test that fails when the suffix would start on a
// trail byte.
bool AnsiEndsText(const std::string& suffix, const std::string& text);

std::string AnsiLowerCase(const std::string& text);
std::string AnsiUpperCase(const std::string& text);
// Case-insensitive comparison: negative, 0 or positive.
int AnsiCompareText(const std::string& a, const std::string& b);
bool AnsiSameText(const std::string& a, const std::string& b);

// Conversions through UTF-16. From the code page, undecodable bytes become
// U+FFFD; into it, characters it lacks become '?'.
std::u16string AnsiToUtf16(const std::string& text);
std::string Utf16ToAnsi(const std::u16string& text);
// Well-formed UTF-8: no overlong forms, surrogates or code points beyond
// U+10FFFF, as the strict decoding below accepts.
bool IsValidUtf8(const std::string& text);
// Strict UTF-8 decoding: none for malformed input.
std::optional<std::u16string> Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
// Between a named charset and another, none when the input does not convert.
std::optional<std::string> ConvertCharset(const std::string& text, const char* from,
                                          const char* to);
// The iconv name of a charset as HTTP names it: "Shift_JIS" and "EUC-KR" as
// Windows writes them (CP932, CP949), any other unchanged.
std::string IconvCharsetName(const std::string& httpCharset);
