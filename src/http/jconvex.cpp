#include "http/jconvex.h"

#include <algorithm>
#include <stdexcept>

#include "http/jconvert.h"
#include "platform/CodePage.h"

namespace {

bool In(unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
}

// True when the window holds at least one well-formed three-byte sequence and
// nothing but ASCII and such sequences, however short the text: a single
// kanji is three bytes. Two- and four-byte sequences are deliberately
// refused: they are too easily taken for Shift-JIS or EUC-JP.
bool LooksLikeUtf8(const std::string& bytes) {
    const auto at = [&](size_t position) { return static_cast<unsigned char>(bytes[position]); };
    const size_t window = std::min(bytes.size(), size_t(CheckLength));
    bool found = false;
    size_t i = 0;
    while (i < window) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // A sequence that starts inside the window is checked in full.
        if (b < 0xE0 || b > 0xEF || i + 2 >= bytes.size())
            return false;
        const unsigned char secondLow = b == 0xE0 ? 0xA0 : 0x80;
        if (!In(at(i + 1), secondLow, 0xBF) || !In(at(i + 2), 0x80, 0xBF))
            return false;
        found = true;
        i += 3;
    }
    return found;
}

} // namespace

int DetectCode(const std::string& bytes) {
    const auto at = [&](size_t index) { return static_cast<unsigned char>(bytes[index]); };
    if (bytes.empty())
        return BinaryCode;
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE)
        return Utf16LeSignatureCode;
    if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF)
        return Utf16BeSignatureCode;
    if (bytes.size() >= 4 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return Utf8SignatureCode;
    if (LooksLikeUtf8(bytes))
        return Utf8Code;
    return DetectJapaneseCode(bytes);
}

std::string Utf8ToAnsi(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\0'));
    // Into UTF-8 nothing converts: the check alone, as strict as the decoding.
    const bool same = SystemCodePage() == TCodePage::Utf8;
    std::optional<std::u16string> wide;
    if (same ? !IsValidUtf8(text) : !(wide = Utf8ToUtf16(text)))
        throw std::runtime_error("UTF8の文字列変換に失敗しました.");
    return same ? text : Utf16ToAnsi(*wide);
}

std::string Utf8BomToAnsi(const std::string& bytes) {
    return Utf8ToAnsi(bytes.size() > 3 ? bytes.substr(3) : std::string());
}
