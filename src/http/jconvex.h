// Detection that adds byte-order signatures and UTF-8 to the Japanese
// detector, and the conversion of UTF-8 into the system code page.
#pragma once

#include <string>

// Leading byte positions looked at by the binary pre-scan and the UTF-8 scan.
constexpr int CheckLength = 512;

// The codes of DetectJapaneseCode, and 7 UTF-16LE signature, 8 UTF-16BE
// signature, 9 UTF-8 with signature, 10 UTF-8 without signature.
int DetectCode(const std::string& bytes);
enum : int {
    AsciiCode = 0,
    BinaryCode = 1,
    JisCode = 2,
    OldJisCode = 3,
    EucJpCode = 4,
    ShiftJisCode = 5,
    EucOrShiftJisCode = 6,
    Utf16LeSignatureCode = 7,
    Utf16BeSignatureCode = 8,
    Utf8SignatureCode = 9,
    Utf8Code = 10,
};

// The text in the system code page, ending at the first zero byte; characters
// the code page lacks become '?'. Throws std::runtime_error
// "UTF8の文字列変換に失敗しました." when the bytes are not UTF-8.
std::string Utf8ToAnsi(const std::string& bytes);
// Utf8ToAnsi of the bytes after the three-byte signature.
std::string Utf8BomToAnsi(const std::string& bytes);
